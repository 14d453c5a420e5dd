// Host errors as the run reports them: the errno of a failed host call
// becomes the DOS error code the PC's file calls would have given, and that
// code a RunError by the report's table (run_error.h). It owns the errno
// table and the DOS codes that the file units raise for themselves.
#pragma once

#include <string_view>

#include "runtime/run_error.h"

namespace tolvan {

// DOS error codes that the file units find for themselves, without a failed
// host call to map.
inline constexpr int kDosAccessDenied = 5;
inline constexpr int kDosSharingViolation = 32;
inline constexpr int kDosLockViolation = 33;

// The DOS error code for a host errno. ENOENT is "file not found" (2) when the
// folder part of the name exists and "path not found" (3) when it does not.
int dos_code_for_errno(int err, bool folder_part_exists);

// The RunError for a failed open, read or positioning of the file `path`.
RunError host_error(int err, std::string_view path);

// The RunError for a failed write: a full disk, quota or file-size limit is
// error 61 like a short write; everything else goes through the DOS table.
RunError write_error(int err);

// The RunError of a failed lock of the file at `path`: another program or
// run holding it (EWOULDBLOCK, EAGAIN, EACCES) is a lock violation; any
// other failure as host_error says.
RunError lock_error(int err, std::string_view path);

}  // namespace tolvan
