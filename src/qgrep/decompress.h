// qgrep's input, read decompressed when --decompress finds the magic number of gzip, bzip2, xz
// or zstd at its start, and read as it is otherwise.
//
// Streamed: an InputReader holds one input block and the decoder's own state, never the whole
// file, so a file of any size (or a pipe) is read in bounded memory. Concatenated streams (gzip
// members, bzip2 and xz streams, zstd frames, zstd's skippable frames) are read to the end, as the
// tools read them. A stream that is corrupt, truncated, or followed by bytes that begin no further
// stream (other than the zero padding that gzip and xz allow) ends in an error after the bytes
// decoded before it; so does a file that merely begins like a magic number.
//
// Messages come back as "NAME: reason"; the caller writes them after "qgrep: ".
//
// An InputReader belongs to one thread at a time; separate readers share nothing.
//
// Tested by tests/qgrep/decompress_test.cpp (data compressed by the system's gzip, bzip2, xz and
// zstd read back byte for byte with read sizes from 1 byte to 1 MiB; concatenations, truncations,
// corruptions, pipes fed a byte at a time, and random bytes behind each magic number).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace qgrep {

enum class Compression { none, gzip, bzip2, xz, zstd };

// "gzip", "bzip2", "xz", "zstd", or "" for none.
const char *compression_name(Compression format);

// The most bytes detect_compression looks at.
constexpr size_t LONGEST_MAGIC = 6;

// The format whose magic number `head` begins with (gzip 1f 8b, bzip2 "BZh" and a digit 1-9,
// xz fd "7zXZ" 00, zstd 28 b5 2f fd or a skippable frame 5X 2a 4d 18); none when it begins with no
// magic number, also when it holds only part of one.
Compression detect_compression(const unsigned char *head, size_t size);

class InputReader {
 public:
  // Reads descriptor `fd`, which stays the caller's (it is not closed here). `name` is the input's
  // name in messages. Without `decompress` every input is read as it is.
  InputReader(int fd, std::string name, bool decompress);
  ~InputReader();
  InputReader(const InputReader &) = delete;
  InputReader &operator=(const InputReader &) = delete;

  // The input's format, reading its first bytes if they have not been read (they are not lost:
  // read still begins with the first byte). none when the input is read as it is, also after a
  // failure to read its first bytes (which read then reports).
  Compression compression();

  // Up to `size` bytes of the (decompressed) input into `buffer`: the number of bytes, 0 at the
  // end, -1 after an error (error() says which; every later call returns -1 too). As with read(2)
  // a short count is no sign of the end: a reader waits for more input only when it has no byte to
  // give at all, so a pipe is searched as its data arrives.
  long read(void *buffer, size_t size);

  // "NAME: reason" once read has returned -1.
  const std::string &error() const { return error_; }

  struct Decoder;  // one per format, in decompress.cpp

 private:
  bool read_head();
  bool fill_input();
  long fail(const std::string &reason);
  long fail_errno();

  int fd_;
  std::string name_;
  bool decompress_;
  bool head_read_ = false;
  bool failed_ = false;
  bool input_ended_ = false;      // read(2) returned 0
  bool between_streams_ = false;  // a stream ended: what follows is not yet known
  bool finished_ = false;         // every stream ended, nothing but padding after them
  size_t padding_ = 0;            // zero bytes since the last stream ended
  Compression format_ = Compression::none;
  std::string error_;
  // Bytes read from the descriptor and not yet used: the head of a plain input, or the
  // decoder's input.
  std::unique_ptr<unsigned char[]> input_;
  size_t input_start_ = 0, input_end_ = 0;
  std::unique_ptr<Decoder> decoder_;
};

}  // namespace qgrep
