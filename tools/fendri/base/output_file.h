// Output files that appear whole or not at all.
//
// Every output is written under a hidden temporary name in its own folder and
// moved into place only once every byte has been written and the file closed
// without error. Temporary files are registered with the process (process.h) so that a
// signal can remove the ones still open. Outputs are claimed while the run is
// planned, so that no two frames (and no frame and an input) share a path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/fendri/base/process.h"

namespace fendri::tool {

// The plan's claims on paths: inputs may never be written, and each output
// belongs to one frame.
class OutputClaims {
 public:
  void AddInput(const std::string& path);
  // Claims `path` for `owner` (the input it comes from). On a collision
  // returns false with `error` naming the earlier owner.
  bool Claim(const std::string& path, const std::string& owner, std::string* error);
  bool IsInput(const std::string& path) const;

 private:
  std::map<std::string, std::string> inputs_, outputs_;  // by normalised path
};

// The path as the file system resolves it, for comparing two spellings.
std::string NormalisedPath(const std::string& path);

// A complete output: outputs only ever appear whole, under their final name,
// so a temporary file left by a stopped run never counts.
bool OutputInPlace(const std::string& path);

// Temporary files of runs that ended without removing them, in the folders
// of `outputs` (each folder once): removed with a note, or
// named in a warning where their process number is in use again.
void SweepStaleTemps(const std::vector<std::string>& outputs);

// One output file being written. The destructor removes the temporary file
// unless Commit succeeded.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the output's folder if needed and the temporary file beside
  // `path`, exclusively. Without `replace`, an existing `path` is an error.
  // Errors name `path`, never the temporary file.
  bool Open(const std::string& path, bool replace, std::string* error);
  // At `offset`: encoders go back to fill in headers and indices.
  bool WriteAt(const void* data, std::size_t size, std::uint64_t offset, std::string* error);
  // Gives back the space of what is written so far, for a file that has
  // failed: on a full disk the other frames in flight need it.
  void Discard();
  // What is written so far, for encoders that read back what they wrote; the
  // bytes read, short at the end of the file or on an error.
  std::size_t ReadAt(void* data, std::size_t size, std::uint64_t offset);
  // Closes the temporary file, checking the close, and renames it into place;
  // without `replace` it never replaces a file that appeared meanwhile; after
  // a stop signal it removes it instead.
  bool Commit(std::string* error);
  // Removes the temporary file.
  void Abandon();

  const std::string& path() const { return path_; }
  // The temporary file's name, for writers that need a file of their own
  // (its extension is that of `path`).
  const std::string& temp_path() const { return temp_; }

 private:
  std::string path_, temp_;
  int fd_ = -1;
  bool replace_ = false;
};

}  // namespace fendri::tool
