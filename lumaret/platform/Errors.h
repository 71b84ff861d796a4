#pragma once
// The platform's errors: one exception type carrying the message exactly as the
// system shows it to the user, and one for a file that cannot be opened, which also
// carries the file and the system's reason.
#include <stdexcept>
#include <string>
#include <utility>

namespace lumaret {

inline constexpr const char* ScanLineOutOfRange = "Scan line index out of range";
inline constexpr const char* FloatDivideByZero = "Floating point division by zero";
inline constexpr const char* InvalidFloatOperation = "Invalid floating point operation";

class EPlatformError : public std::runtime_error {
 public:
  explicit EPlatformError(const std::string& AMessage) : std::runtime_error(AMessage) {}
};

// A file that cannot be opened: the message as the system shows it, the file's name in the
// system's bytes, and the reason as an errno value (ENOENT, EACCES, ...), 0 when unknown.
class EFileError : public EPlatformError {
 public:
  EFileError(const std::string& AMessage, std::string AFileName, int AErrorNumber)
      : EPlatformError(AMessage), FFileName(std::move(AFileName)), FErrorNumber(AErrorNumber) {}
  const std::string& FileName() const noexcept { return FFileName; }
  int ErrorNumber() const noexcept { return FErrorNumber; }

 private:
  std::string FFileName;
  int FErrorNumber;
};

// Why the file APath cannot be opened for reading, found by trying: an errno value (EISDIR
// for a folder), or 0 when it opens.
int ReadOpenError(const std::string& APath);
// Why no file can be written at APath by way of a new file in its folder renamed over it:
// the existing file's (EISDIR, or not writable by this process), else the folder's (missing,
// not a folder, not writable or searchable); 0 when neither is in the way.
int ReplaceOpenError(const std::string& APath);

}  // namespace lumaret
