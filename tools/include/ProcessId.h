#pragma once

// The running process as the tools name their private files after it.
namespace tltools {

// The id of the calling process.
long processId();

}  // namespace tltools
