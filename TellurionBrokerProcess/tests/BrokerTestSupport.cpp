#include "BrokerTestSupport.h"

#include <gtest/gtest.h>

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TestEnvironment.h"

extern char** environ;

namespace fs = std::filesystem;

namespace brokertest {

RunResult run(const std::vector<std::string>& argv, const std::string& workingFolder) {
  tltest::ProgramResult ran = tltest::runProgram(argv, workingFolder, 1);
  if (ran.exitStatus == -1 && ran.captured.rfind("cannot start ", 0) == 0) ADD_FAILURE() << ran.captured;
  RunResult result;
  result.exitStatus = ran.exitStatus;
  result.output = std::move(ran.captured);
  return result;
}

void runOk(const std::vector<std::string>& argv, const std::string& workingFolder) {
  RunResult r = run(argv, workingFolder);
  ASSERT_EQ(r.exitStatus, 0) << argv[0] << " failed: " << r.output;
}

std::vector<std::string> listTree(const std::string& root) {
  std::vector<std::string> paths;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = it->path().lexically_relative(root).string();
    if (it->is_directory() && !it->is_symlink()) rel += "/";
    paths.push_back(rel);
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

void writeFile(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

namespace {

// Adds `e` deflated by hand, its headers carrying e.declaredSize instead of the real size.
void writeLyingEntry(zipFile zf, const ZipEntry& e) {
  std::string deflated(compressBound(static_cast<uLong>(e.content.size())) + 64, '\0');
  z_stream stream{};
  ASSERT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(e.content.data()));
  stream.avail_in = static_cast<uInt>(e.content.size());
  stream.next_out = reinterpret_cast<Bytef*>(deflated.data());
  stream.avail_out = static_cast<uInt>(deflated.size());
  ASSERT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  deflated.resize(stream.total_out);
  deflateEnd(&stream);
  const std::size_t claimed = static_cast<std::size_t>(std::min<std::uint64_t>(*e.declaredSize, e.content.size()));
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(e.content.data()), static_cast<uInt>(claimed));
  zip_fileinfo info{};
  ASSERT_EQ(zipOpenNewFileInZip2(zf, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                 Z_BEST_COMPRESSION, /*raw=*/1),
            ZIP_OK);
  ASSERT_EQ(zipWriteInFileInZip(zf, deflated.data(), static_cast<unsigned>(deflated.size())), ZIP_OK);
  ASSERT_EQ(zipCloseFileInZipRaw64(zf, *e.declaredSize, crc), ZIP_OK);
}

}  // namespace

void writeZip(const std::string& path, const std::vector<ZipEntry>& entries, bool append) {
  zipFile zf = zipOpen64(path.c_str(), append ? APPEND_STATUS_ADDINZIP : APPEND_STATUS_CREATE);
  ASSERT_NE(zf, nullptr);
  for (const ZipEntry& e : entries) {
    if (e.declaredSize) {
      writeLyingEntry(zf, e);
      continue;
    }
    zip_fileinfo info{};
    info.tmz_date.tm_year = 2021;
    info.tmz_date.tm_mon = 4;  // May
    info.tmz_date.tm_mday = 17;
    info.tmz_date.tm_hour = 10;
    ASSERT_EQ(zipOpenNewFileInZip64(zf, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                    e.stored ? 0 : Z_DEFLATED, e.stored ? 0 : Z_DEFAULT_COMPRESSION, 0),
              ZIP_OK);
    if (!e.content.empty()) {
      ASSERT_EQ(zipWriteInFileInZip(zf, e.content.data(), static_cast<unsigned>(e.content.size())), ZIP_OK);
    }
    ASSERT_EQ(zipCloseFileInZip(zf), ZIP_OK);
  }
  ASSERT_EQ(zipClose(zf, nullptr), ZIP_OK);
}

}  // namespace brokertest
