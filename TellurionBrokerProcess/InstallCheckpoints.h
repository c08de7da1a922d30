#pragma once

// The points of an update installation between two of its changes on disk, and between the
// reading of the archive's size and its copy. The broker program passes them without effect; the
// tests' build of it stops itself at one of them, so that a test can look at the folders there,
// change them, or kill the broker at that very point (at the n-th pass of one that is passed
// several times); the in-process tests link a passCheckpoint() of their own that acts there.
namespace broker {

enum class Checkpoint {
  ArchiveSizeTaken,  // the archive opened and its size taken, nothing of it copied yet (the
                     // signature already read, the key and its size checked)
  ArchiveRead,       // the archive copied and digested, its signature not yet verified; nothing changed
  Staged,            // "<version>.partial" made (or taken over) and emptied
  UnpackFolderMade,  // its folder for the archive made, nothing unpacked yet
  // Passed once for each folder as it is made: by the compatible copy in "<version>.partial/<version>"
  // (its files not yet copied), by the extraction in the folder for the archive (no file written
  // yet; the folders of the archive are all made before its files).
  CopiedFolderMade,
  UnpackedFolderMade,
  TreeWhole,         // the new version whole in "<version>.partial/<version>"
  FolderLocked,      // an existing version folder's in-use lock held, nothing exchanged yet
  OldSetAside,       // (a file system that cannot swap) the old version folder set aside in the
                     // staging folder, the version folder's name free
  Exchanged,         // the new tree is the version folder; the old one is in the staging folder
  OldRemoved,        // the old version folder's content removed
  VersionPlaced,     // the extraction step over, the new version folder in place however it got
                     // there; the content-sharing plug-in still waits in the staging folder
  // The same for <company>/DXQplugin/<version>, after the version folder is in place.
  SharingLocked,
  SharingSetAside,
  SharingPlaced,
  SharingOldRemoved,
  ArchiveRemoved,  // the whole version in place and the archive deleted, its signature not yet
  StagingEnds,  // the run over, "<version>.partial" not yet settled and removed
};

// Does nothing in the broker program. Defined alone in CheckpointPass.cpp, so that the tests'
// build of the program links its own in its place (tests/StoppingBroker.cpp) and the library's is
// never linked there: the program carries no code of the tests.
void passCheckpoint(Checkpoint point);

}  // namespace broker
