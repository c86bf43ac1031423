// qgrep's input reader: plain bytes, or the bytes of gzip, bzip2, xz and zstd streams decoded
// through zlib, libbz2, liblzma and libzstd as they arrive.
//
// Layout: one input block of INPUT_BLOCK bytes holds what read(2) returned and the decoder has
// not yet taken; the decoder writes straight into the caller's buffer. So the memory of a reader
// is that block and the library's own state (its window), whatever the size of the input.
//
// The reader, not the libraries, goes from one stream to the next: when a stream ends it looks at
// what follows. Another magic number of the same format begins a new stream (a fresh decoder
// state); zero bytes are padding where the format allows it (gzip at the end, xz in units of
// four); anything else is trailing garbage, an error. Every stream is thus checked whole by its
// own library, and the messages say which case it was.
//
// Invariants: input_start_ <= input_end_ <= INPUT_BLOCK; a decoder is asked for output only with
// room for at least one byte; an error found after some bytes were decoded is reported by the
// next read, so the bytes before it reach the caller; after an error every read fails.
//
// Tested by tests/qgrep/decompress_test.cpp.
#include "qgrep/decompress.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

namespace qgrep {

namespace {

constexpr size_t INPUT_BLOCK = 128 * 1024;
// The most output asked of a library in one call: their counts are 32-bit.
constexpr size_t MOST_OUTPUT = 1u << 30;

struct Magic {
  Compression format;
  unsigned char bytes[LONGEST_MAGIC];
  size_t length;
};

// The magic numbers; 0x100 in `bytes` would be a wildcard, but only two need a range, checked in
// byte_fits below: bzip2's block-size digit and the low nibble of zstd's skippable frames.
constexpr Magic MAGICS[] = {
    {Compression::gzip, {0x1F, 0x8B}, 2},
    {Compression::bzip2, {'B', 'Z', 'h', '1'}, 4},
    {Compression::xz, {0xFD, '7', 'z', 'X', 'Z', 0x00}, 6},
    {Compression::zstd, {0x28, 0xB5, 0x2F, 0xFD}, 4},
    {Compression::zstd, {0x50, 0x2A, 0x4D, 0x18}, 4},  // a skippable frame
};

bool byte_fits(const Magic &magic, size_t i, unsigned char byte) {
  if (magic.format == Compression::bzip2 && i == 3) return byte >= '1' && byte <= '9';
  if (magic.format == Compression::zstd && magic.bytes[0] == 0x50 && i == 0) return (byte & 0xF0) == 0x50;
  return byte == magic.bytes[i];
}

// Whether `head` is a magic number of `format` so far (`whole`: and all of it).
bool fits_magic(const Magic &magic, const unsigned char *head, size_t size, bool whole) {
  if (whole && size < magic.length) return false;
  for (size_t i = 0; i < std::min(size, magic.length); i++)
    if (!byte_fits(magic, i, head[i])) return false;
  return true;
}

// Whether more bytes could still make `head` a magic number (of `only`, unless it is none).
bool may_become_magic(const unsigned char *head, size_t size, Compression only) {
  for (const Magic &magic : MAGICS)
    if ((only == Compression::none || magic.format == only) && size < magic.length && fits_magic(magic, head, size, false))
      return true;
  return false;
}

}  // namespace

const char *compression_name(Compression format) {
  switch (format) {
    case Compression::gzip: return "gzip";
    case Compression::bzip2: return "bzip2";
    case Compression::xz: return "xz";
    case Compression::zstd: return "zstd";
    case Compression::none: break;
  }
  return "";
}

Compression detect_compression(const unsigned char *head, size_t size) {
  for (const Magic &magic : MAGICS)
    if (fits_magic(magic, head, size, true)) return magic.format;
  return Compression::none;
}

// One stream's decoder. decode takes input and gives output; at the end of the input, finish
// gives what is left or says the stream was cut short.
struct InputReader::Decoder {
  enum class Status { ok, stream_end, corrupt, truncated, no_memory };
  virtual ~Decoder() = default;
  virtual Status decode(const unsigned char *in, size_t in_size, size_t &consumed, unsigned char *out,
                        size_t out_size, size_t &produced) = 0;
  // Called when no input is left: drains the output the library still holds.
  virtual Status finish(unsigned char *out, size_t out_size, size_t &produced) {
    size_t consumed = 0;
    const Status status = decode(nullptr, 0, consumed, out, out_size, produced);
    if (status == Status::ok && produced == 0) return Status::truncated;
    return status;
  }
  // Makes the decoder ready for the next stream of the same format.
  virtual bool restart() = 0;
  // The library's words for the last corruption, "" when it has none.
  std::string detail;
};

namespace {

using Status = InputReader::Decoder::Status;

class GzipDecoder final : public InputReader::Decoder {
 public:
  GzipDecoder() { ok_ = inflateInit2(&stream_, 15 + 16) == Z_OK; }  // 16: gzip framing only
  ~GzipDecoder() override {
    if (ok_) inflateEnd(&stream_);
  }
  bool ready() const { return ok_; }
  Status decode(const unsigned char *in, size_t in_size, size_t &consumed, unsigned char *out, size_t out_size,
                size_t &produced) override {
    stream_.next_in = const_cast<unsigned char *>(in);
    stream_.avail_in = static_cast<uInt>(std::min(in_size, MOST_OUTPUT));
    stream_.next_out = out;
    stream_.avail_out = static_cast<uInt>(std::min(out_size, MOST_OUTPUT));
    const uInt in_before = stream_.avail_in, out_before = stream_.avail_out;
    const int result = inflate(&stream_, Z_NO_FLUSH);
    consumed = in_before - stream_.avail_in;
    produced = out_before - stream_.avail_out;
    switch (result) {
      case Z_OK:
      case Z_BUF_ERROR: return Status::ok;  // no progress without more input
      case Z_STREAM_END: return Status::stream_end;
      case Z_MEM_ERROR: return Status::no_memory;
      default:
        detail = stream_.msg ? stream_.msg : "";
        return Status::corrupt;
    }
  }
  bool restart() override { return inflateReset(&stream_) == Z_OK; }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

class Bzip2Decoder final : public InputReader::Decoder {
 public:
  Bzip2Decoder() { ok_ = BZ2_bzDecompressInit(&stream_, 0, 0) == BZ_OK; }
  ~Bzip2Decoder() override {
    if (ok_) BZ2_bzDecompressEnd(&stream_);
  }
  bool ready() const { return ok_; }
  Status decode(const unsigned char *in, size_t in_size, size_t &consumed, unsigned char *out, size_t out_size,
                size_t &produced) override {
    // libbz2 wants an input pointer even with no input to give.
    stream_.next_in = in ? reinterpret_cast<char *>(const_cast<unsigned char *>(in)) : &no_input_;
    stream_.avail_in = static_cast<unsigned>(std::min(in_size, MOST_OUTPUT));
    stream_.next_out = reinterpret_cast<char *>(out);
    stream_.avail_out = static_cast<unsigned>(std::min(out_size, MOST_OUTPUT));
    const unsigned in_before = stream_.avail_in, out_before = stream_.avail_out;
    const int result = BZ2_bzDecompress(&stream_);
    consumed = in_before - stream_.avail_in;
    produced = out_before - stream_.avail_out;
    switch (result) {
      case BZ_OK: return Status::ok;
      case BZ_STREAM_END: return Status::stream_end;
      case BZ_MEM_ERROR: return Status::no_memory;
      case BZ_DATA_ERROR_MAGIC: detail = "bad magic number"; return Status::corrupt;
      case BZ_DATA_ERROR: detail = "data integrity error"; return Status::corrupt;
      default: detail = ""; return Status::corrupt;
    }
  }
  bool restart() override {
    if (ok_) BZ2_bzDecompressEnd(&stream_);
    stream_ = bz_stream{};
    ok_ = BZ2_bzDecompressInit(&stream_, 0, 0) == BZ_OK;
    return ok_;
  }

 private:
  bz_stream stream_{};
  bool ok_ = false;
  char no_input_ = 0;
};

class XzDecoder final : public InputReader::Decoder {
 public:
  XzDecoder() { ok_ = lzma_stream_decoder(&stream_, UINT64_MAX, 0) == LZMA_OK; }
  ~XzDecoder() override { lzma_end(&stream_); }
  bool ready() const { return ok_; }
  Status decode(const unsigned char *in, size_t in_size, size_t &consumed, unsigned char *out, size_t out_size,
                size_t &produced) override {
    return run(in, in_size, consumed, out, out_size, produced, LZMA_RUN);
  }
  Status finish(unsigned char *out, size_t out_size, size_t &produced) override {
    // liblzma tells a truncated stream only after a call that could make no progress.
    size_t consumed = 0;
    for (int tries = 0; tries < 2; tries++) {
      const Status status = run(nullptr, 0, consumed, out, out_size, produced, LZMA_FINISH);
      if (status != Status::ok || produced > 0) return status;
    }
    return Status::truncated;
  }
  bool restart() override {
    lzma_end(&stream_);
    stream_ = LZMA_STREAM_INIT;
    ok_ = lzma_stream_decoder(&stream_, UINT64_MAX, 0) == LZMA_OK;
    return ok_;
  }

 private:
  Status run(const unsigned char *in, size_t in_size, size_t &consumed, unsigned char *out, size_t out_size,
             size_t &produced, lzma_action action) {
    stream_.next_in = in;
    stream_.avail_in = in_size;
    stream_.next_out = out;
    stream_.avail_out = out_size;
    const lzma_ret result = lzma_code(&stream_, action);
    consumed = in_size - stream_.avail_in;
    produced = out_size - stream_.avail_out;
    switch (result) {
      case LZMA_OK: return Status::ok;
      case LZMA_STREAM_END: return Status::stream_end;
      case LZMA_BUF_ERROR: return action == LZMA_FINISH ? Status::truncated : Status::ok;
      case LZMA_MEM_ERROR:
      case LZMA_MEMLIMIT_ERROR: return Status::no_memory;
      case LZMA_FORMAT_ERROR: detail = "file format not recognized"; return Status::corrupt;
      case LZMA_OPTIONS_ERROR: detail = "unsupported options"; return Status::corrupt;
      case LZMA_DATA_ERROR: detail = "compressed data is corrupt"; return Status::corrupt;
      default: detail = ""; return Status::corrupt;
    }
  }

  lzma_stream stream_ = LZMA_STREAM_INIT;
  bool ok_ = false;
};

class ZstdDecoder final : public InputReader::Decoder {
 public:
  ZstdDecoder() : context_(ZSTD_createDCtx()) {}
  ~ZstdDecoder() override { ZSTD_freeDCtx(context_); }
  bool ready() const { return context_ != nullptr; }
  Status decode(const unsigned char *in, size_t in_size, size_t &consumed, unsigned char *out, size_t out_size,
                size_t &produced) override {
    ZSTD_inBuffer input{in, in_size, 0};
    ZSTD_outBuffer output{out, out_size, 0};
    const size_t result = ZSTD_decompressStream(context_, &output, &input);
    consumed = input.pos;
    produced = output.pos;
    if (ZSTD_isError(result)) {
      if (ZSTD_getErrorCode(result) == ZSTD_error_memory_allocation) return Status::no_memory;
      detail = ZSTD_getErrorName(result);
      return Status::corrupt;
    }
    // 0: a frame is decoded and all of it given out.
    return result == 0 ? Status::stream_end : Status::ok;
  }
  bool restart() override { return !ZSTD_isError(ZSTD_DCtx_reset(context_, ZSTD_reset_session_only)); }

 private:
  ZSTD_DCtx *context_;
};

std::unique_ptr<InputReader::Decoder> make_decoder(Compression format) {
  switch (format) {
    case Compression::gzip: {
      auto decoder = std::make_unique<GzipDecoder>();
      if (decoder->ready()) return decoder;
      break;
    }
    case Compression::bzip2: {
      auto decoder = std::make_unique<Bzip2Decoder>();
      if (decoder->ready()) return decoder;
      break;
    }
    case Compression::xz: {
      auto decoder = std::make_unique<XzDecoder>();
      if (decoder->ready()) return decoder;
      break;
    }
    case Compression::zstd: {
      auto decoder = std::make_unique<ZstdDecoder>();
      if (decoder->ready()) return decoder;
      break;
    }
    case Compression::none: break;
  }
  return nullptr;
}

}  // namespace

InputReader::InputReader(int fd, std::string name, bool decompress)
    : fd_(fd), name_(std::move(name)), decompress_(decompress) {}

InputReader::~InputReader() = default;

long InputReader::fail(const std::string &reason) {
  failed_ = true;
  error_ = name_ + ": " + reason;
  return -1;
}

// The words of the C library for errno, from its thread-safe form.
long InputReader::fail_errno() { return fail(std::generic_category().message(errno)); }

// Reads more of the descriptor behind the bytes not yet used (moved to the front). False after a
// read error (reported); at the end of the input sets input_ended_.
bool InputReader::fill_input() {
  if (input_start_ > 0) {
    std::memmove(input_.get(), input_.get() + input_start_, input_end_ - input_start_);
    input_end_ -= input_start_;
    input_start_ = 0;
  }
  for (;;) {
    const ssize_t got = ::read(fd_, input_.get() + input_end_, INPUT_BLOCK - input_end_);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      fail_errno();
      return false;
    }
    if (got == 0) input_ended_ = true;
    input_end_ += static_cast<size_t>(got);
    return true;
  }
}

// Reads the first bytes, as many as it takes to tell a magic number from none (a pipe may give
// them one at a time), and sets the format and the decoder.
bool InputReader::read_head() {
  head_read_ = true;
  if (!decompress_) return true;
  input_ = std::make_unique<unsigned char[]>(INPUT_BLOCK);
  while (!input_ended_ && input_end_ < LONGEST_MAGIC && (input_end_ == 0 || may_become_magic(input_.get(), input_end_, Compression::none)))
    if (!fill_input()) return false;
  format_ = detect_compression(input_.get(), input_end_);
  if (format_ != Compression::none) {
    decoder_ = make_decoder(format_);
    if (!decoder_) {
      fail(std::string("out of memory for ") + compression_name(format_) + " data");
      format_ = Compression::none;
      return false;
    }
  }
  return true;
}

Compression InputReader::compression() {
  if (!head_read_) read_head();
  return failed_ ? Compression::none : format_;
}

long InputReader::read(void *buffer, size_t size) {
  if (!head_read_ && !read_head()) return -1;
  if (failed_) return -1;
  if (size == 0) return 0;
  unsigned char *out = static_cast<unsigned char *>(buffer);
  size = std::min(size, MOST_OUTPUT);

  if (format_ == Compression::none) {
    if (input_start_ < input_end_) {
      const size_t count = std::min(size, input_end_ - input_start_);
      std::memcpy(out, input_.get() + input_start_, count);
      input_start_ += count;
      return static_cast<long>(count);
    }
    for (;;) {
      const ssize_t got = ::read(fd_, out, size);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return fail_errno();
      return static_cast<long>(got);
    }
  }

  const std::string format_name = compression_name(format_);
  size_t produced = 0;
  // An error found after some output: that output first, the error on the next call.
  auto fail_after = [&](const std::string &reason) -> long {
    failed_ = true;
    error_ = name_ + ": " + reason;
    return produced > 0 ? static_cast<long>(produced) : -1;
  };
  while (produced < size && !finished_) {
    if (between_streams_) {
      // After a stream: padding, another stream of the same format, or garbage.
      const bool padding_allowed = format_ == Compression::gzip || format_ == Compression::xz;
      while (padding_allowed && input_start_ < input_end_ && input_[input_start_] == 0) input_start_++, padding_++;
      const size_t available = input_end_ - input_start_;
      if (available == 0 && input_ended_) {
        if (format_ == Compression::xz && padding_ % 4 != 0) return fail_after("invalid xz data (stream padding)");
        finished_ = true;
        break;
      }
      const unsigned char *next = input_.get() + input_start_;
      const bool need_more = available == 0 || (!input_ended_ && may_become_magic(next, available, format_));
      if (need_more) {
        if (produced > 0) break;
        if (!fill_input()) return -1;
        continue;
      }
      if (detect_compression(next, available) != format_ || (format_ == Compression::gzip && padding_ > 0))
        return fail_after("trailing garbage after " + format_name + " data");
      if (format_ == Compression::xz && padding_ % 4 != 0) return fail_after("invalid xz data (stream padding)");
      if (!decoder_->restart()) return fail_after("out of memory for " + format_name + " data");
      between_streams_ = false;
      continue;
    }
    size_t consumed = 0, given = 0;
    const bool at_end = input_ended_ && input_start_ == input_end_;
    const Status status = at_end ? decoder_->finish(out + produced, size - produced, given)
                                 : decoder_->decode(input_.get() + input_start_, input_end_ - input_start_, consumed,
                                                    out + produced, size - produced, given);
    input_start_ += consumed;
    produced += given;
    switch (status) {
      case Status::stream_end:
        // A stream takes at least its header: a decoder that ends one on nothing would loop.
        if (consumed == 0 && given == 0 && !at_end) return fail_after("invalid " + format_name + " data");
        between_streams_ = true;
        padding_ = 0;
        continue;
      case Status::truncated: return fail_after("unexpected end of " + format_name + " data");
      case Status::no_memory: return fail_after("out of memory for " + format_name + " data");
      case Status::corrupt:
        return fail_after("invalid " + format_name + " data" + (decoder_->detail.empty() ? "" : " (" + decoder_->detail + ")"));
      case Status::ok: break;
    }
    if (consumed == 0 && given == 0) {
      // The library needs more input to go on.
      if (input_ended_) return fail_after("unexpected end of " + format_name + " data");
      if (produced > 0) break;
      if (input_end_ - input_start_ == INPUT_BLOCK)
        return fail_after("invalid " + format_name + " data");  // a full block and no progress
      if (!fill_input()) return -1;
    }
  }
  return static_cast<long>(produced);
}

}  // namespace qgrep
