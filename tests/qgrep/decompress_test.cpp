// qgrep's input reader: data compressed by the system's gzip, bzip2, xz and zstd read back byte
// for byte through files and pipes with read sizes from 1 byte to 1 MiB; concatenated streams
// and padding; truncated, corrupted and garbage-trailed streams; files that merely begin like a
// magic number; and random bytes behind each magic number (the sanitizer build runs this too).
// Random data comes from fixed seeds, printed with every failure.
#include "qgrep/decompress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using qgrep::Compression;
using qgrep::InputReader;

class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/qgrep-decompress-XXXXXX";
    path_ = ::mkdtemp(name);
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string file(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void write_file(const std::string &path, const std::string &bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// `data` compressed by the system's tool for `format`.
std::string compress(const TempDir &dir, Compression format, const std::string &data) {
  static const char *const commands[] = {"", "gzip -c -n", "bzip2 -c", "xz -c", "zstd -q -c"};
  const std::string in = dir.file("plain"), out = dir.file("packed");
  write_file(in, data);
  const std::string command = std::string(commands[static_cast<int>(format)]) + " < '" + in + "' > '" + out + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return read_file(out);
}

std::string random_bytes(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string data(size, '\0');
  for (char &c : data) c = static_cast<char>(rng());
  return data;
}

// Text lines, random bytes and long runs, so that every decoder sees literal, matched and
// stored blocks.
std::string random_data(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string data;
  while (data.size() < size) {
    switch (rng() % 3) {
      case 0:
        for (int i = rng() % 200; i > 0; i--) data.push_back(static_cast<char>('a' + rng() % 8));
        data.push_back('\n');
        break;
      case 1:
        for (int i = rng() % 300; i > 0; i--) data.push_back(static_cast<char>(rng()));
        break;
      default: data.append(rng() % 5000, static_cast<char>(rng()));
    }
  }
  data.resize(size);
  return data;
}

struct ReadResult {
  std::string bytes;
  bool failed = false;
  std::string error;
};

// Reads `fd` to its end (or error) with reads of `chunk` bytes.
ReadResult read_all(int fd, size_t chunk, bool decompress = true, const std::string &name = "in") {
  InputReader reader(fd, name, decompress);
  ReadResult result;
  std::vector<char> buffer(chunk);
  for (;;) {
    const long got = reader.read(buffer.data(), chunk);
    if (got < 0) {
      result.failed = true;
      result.error = reader.error();
      EXPECT_EQ(reader.read(buffer.data(), chunk), -1);  // an error stays
      break;
    }
    if (got == 0) break;
    EXPECT_LE(static_cast<size_t>(got), chunk);
    result.bytes.append(buffer.data(), static_cast<size_t>(got));
  }
  return result;
}

ReadResult read_bytes(const TempDir &dir, const std::string &bytes, size_t chunk, bool decompress = true) {
  const std::string path = dir.file("input");
  write_file(path, bytes);
  const int fd = ::open(path.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  ReadResult result = read_all(fd, chunk, decompress);
  ::close(fd);
  return result;
}

constexpr Compression FORMATS[] = {Compression::gzip, Compression::bzip2, Compression::xz, Compression::zstd};

TEST(DecompressTest, ReadsWhatEachToolWroteWithEveryReadSize) {
  TempDir dir;
  const std::vector<std::string> datas = {"", "hello\n", random_data(300000, 1), random_data(2500000, 2),
                                          std::string(1 << 20, '\0'), random_bytes(1 << 20, 14)};
  for (Compression format : FORMATS) {
    for (size_t d = 0; d < datas.size(); d++) {
      const std::string packed = compress(dir, format, datas[d]);
      for (size_t chunk : {size_t(1), size_t(7), size_t(4096), size_t(65537), size_t(1) << 20}) {
        if (chunk < 4096 && datas[d].size() > 300000) continue;  // a million calls add nothing
        const ReadResult result = read_bytes(dir, packed, chunk);
        EXPECT_FALSE(result.failed) << compression_name(format) << " data " << d << ": " << result.error;
        EXPECT_TRUE(result.bytes == datas[d]) << compression_name(format) << " data " << d << " chunk " << chunk;
      }
    }
  }
}

TEST(DecompressTest, PlainInputAndTheFormatAskedFirst) {
  TempDir dir;
  const std::string data = random_data(100000, 3);
  const std::string packed = compress(dir, Compression::gzip, data);
  EXPECT_TRUE(read_bytes(dir, packed, 4096, false).bytes == packed);  // without --decompress
  EXPECT_TRUE(read_bytes(dir, data, 4096).bytes == data);
  for (const std::string &head : {std::string("\x1f"), std::string("BZh"), std::string("\xfd" "7zXZ"), std::string("")})
    EXPECT_EQ(read_bytes(dir, head, 4096).bytes, head);  // a part of a magic number is plain text
  // compression() reads the head, and read still starts at the first byte.
  for (Compression format : FORMATS) {
    write_file(dir.file("f"), compress(dir, format, data));
    const int fd = ::open(dir.file("f").c_str(), O_RDONLY);
    InputReader reader(fd, "f", true);
    EXPECT_EQ(reader.compression(), format);
    std::string out(data.size() + 1, '\0');
    size_t got = 0;
    for (long n; (n = reader.read(&out[got], out.size() - got)) > 0;) got += static_cast<size_t>(n);
    EXPECT_TRUE(out.substr(0, got) == data) << compression_name(format);
    ::close(fd);
  }
  // A read error is reported with the input's name.
  InputReader closed(-1, "gone", true);
  char byte;
  EXPECT_EQ(closed.read(&byte, 1), -1);
  EXPECT_EQ(closed.error(), "gone: Bad file descriptor");
}

TEST(DecompressTest, ConcatenatedStreamsAndPadding) {
  TempDir dir;
  const std::string first = random_data(70000, 4), second = random_data(50000, 5);
  for (Compression format : FORMATS) {
    const std::string a = compress(dir, format, first), b = compress(dir, format, second);
    const char *name = compression_name(format);
    ReadResult both = read_bytes(dir, a + b + a, 65536);
    EXPECT_FALSE(both.failed) << name << ": " << both.error;
    EXPECT_TRUE(both.bytes == first + second + first) << name;
    const ReadResult garbage = read_bytes(dir, a + "garbage", 65536);
    EXPECT_TRUE(garbage.failed && garbage.bytes == first) << name;
    EXPECT_EQ(garbage.error, std::string("in: trailing garbage after ") + name + " data");
    const ReadResult other_format = read_bytes(dir, a + compress(dir, format == Compression::gzip ? Compression::xz : Compression::gzip, second), 65536);
    EXPECT_TRUE(other_format.failed && other_format.bytes == first) << name;
  }
  // gzip takes zero bytes at its end, xz four zero bytes at a time between and after streams.
  const std::string gz = compress(dir, Compression::gzip, first), xz = compress(dir, Compression::xz, first);
  EXPECT_FALSE(read_bytes(dir, gz + std::string(5, '\0'), 4096).failed);
  EXPECT_TRUE(read_bytes(dir, gz + std::string(5, '\0') + gz, 4096).failed);
  const ReadResult padded = read_bytes(dir, xz + std::string(8, '\0') + xz + std::string(4, '\0'), 4096);
  EXPECT_FALSE(padded.failed) << padded.error;
  EXPECT_TRUE(padded.bytes == first + first);
  EXPECT_EQ(read_bytes(dir, xz + std::string(3, '\0'), 4096).error, "in: invalid xz data (stream padding)");
  // A zstd skippable frame, alone or before a frame.
  const std::string skippable = std::string("\x5a\x2a\x4d\x18\x03\x00\x00\x00" "abc", 11);
  const ReadResult skipped = read_bytes(dir, skippable + compress(dir, Compression::zstd, second) + skippable, 4096);
  EXPECT_FALSE(skipped.failed) << skipped.error;
  EXPECT_TRUE(skipped.bytes == second);
}

TEST(DecompressTest, TruncatedStreamsGiveTheirPrefixAndAnError) {
  TempDir dir;
  const std::string data = random_data(200000, 6);
  for (Compression format : FORMATS) {
    const std::string packed = compress(dir, format, data);
    std::mt19937 rng(7);
    std::vector<size_t> cuts = {packed.size() - 1, packed.size() - 4, qgrep::LONGEST_MAGIC, packed.size() / 2};
    for (int i = 0; i < 12; i++) cuts.push_back(6 + rng() % (packed.size() - 6));
    for (size_t cut : cuts) {
      const ReadResult result = read_bytes(dir, packed.substr(0, cut), 4096);
      EXPECT_TRUE(result.failed) << compression_name(format) << " cut at " << cut << " of " << packed.size();
      EXPECT_EQ(data.compare(0, result.bytes.size(), result.bytes), 0) << "not a prefix, cut at " << cut;
      EXPECT_EQ(result.error.rfind("in: ", 0), 0u) << result.error;
    }
  }
  EXPECT_EQ(read_bytes(dir, compress(dir, Compression::gzip, data).substr(0, 100), 4096).error,
            "in: unexpected end of gzip data");
}

TEST(DecompressTest, CorruptStreamsAndLookAlikesAreErrorsNeverWrongData) {
  TempDir dir;
  const std::string data = random_data(150000, 8);
  for (Compression format : FORMATS) {
    const std::string packed = compress(dir, format, data);
    std::mt19937 rng(9);
    for (int i = 0; i < 40; i++) {
      std::string bad = packed;
      const size_t at = 4 + rng() % (bad.size() - 4);
      bad[at] = static_cast<char>(bad[at] ^ (1 + rng() % 255));
      const ReadResult result = read_bytes(dir, bad, 1 + rng() % 70000);
      // A flipped byte in a header field that no check covers leaves the data whole.
      if (!result.failed) {
        EXPECT_TRUE(result.bytes == data) << compression_name(format) << " byte " << at;
      } else {
        EXPECT_FALSE(result.error.empty());
      }
    }
  }
  struct LookAlike {
    std::string bytes;
    const char *error;
  };
  const LookAlike look_alikes[] = {
      {"\x1f\x8bhello, world\n", "in: invalid gzip data (unknown compression method)"},
      {"BZh9 is how the text begins\n", "in: invalid bzip2 data (data integrity error)"},
      {std::string("\xfd" "7zXZ\0 and then text\n", 20), "in: invalid xz data (compressed data is corrupt)"},
      {"\x28\xb5\x2f\xfd text after a zstd magic\n", "in: invalid zstd data (Data corruption detected)"},
      {"\x1f\x8b", "in: unexpected end of gzip data"},
  };
  for (const LookAlike &look_alike : look_alikes) {
    const ReadResult result = read_bytes(dir, look_alike.bytes, 4096);
    EXPECT_TRUE(result.failed && result.bytes.empty());
    EXPECT_EQ(result.error, look_alike.error);
  }
}

// A pipe fed by another thread in pieces of `piece` bytes, closed at the end.
class FedPipe {
 public:
  FedPipe(std::string bytes, size_t piece) {
    EXPECT_EQ(::pipe(fds_), 0);
    writer_ = std::thread([this, bytes = std::move(bytes), piece] {
      for (size_t at = 0; at < bytes.size(); at += piece)
        if (::write(fds_[1], bytes.data() + at, std::min(piece, bytes.size() - at)) < 0) break;
      ::close(fds_[1]);
    });
  }
  ~FedPipe() {
    writer_.join();
    ::close(fds_[0]);
  }
  int read_end() const { return fds_[0]; }

 private:
  int fds_[2];
  std::thread writer_;
};

TEST(DecompressTest, PipesFedAByteAtATime) {
  TempDir dir;
  const std::string data = random_data(20000, 10);
  for (Compression format : FORMATS) {
    const std::string packed = compress(dir, format, data);
    for (size_t piece : {size_t(1), size_t(3), size_t(5000)}) {
      FedPipe pipe(packed + packed, piece);
      const ReadResult result = read_all(pipe.read_end(), 1000);
      EXPECT_FALSE(result.failed) << result.error;
      EXPECT_TRUE(result.bytes == data + data) << compression_name(format) << " in pieces of " << piece;
    }
  }
  FedPipe short_pipe("\x1f", 1);
  EXPECT_EQ(read_all(short_pipe.read_end(), 10).bytes, "\x1f");
}

// A reader gives what it has before it waits for more input: the second stream is written only
// after the first one's bytes have all been read (a reader that waited first would never finish).
TEST(DecompressTest, GivesItsBytesBeforeWaitingForMoreInput) {
  TempDir dir;
  const std::string data = random_data(30000, 11);
  for (Compression format : FORMATS) {
    const std::string packed = compress(dir, format, data);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::mutex mutex;
    std::condition_variable changed;
    size_t delivered = 0;
    std::thread writer([&] {
      EXPECT_EQ(::write(fds[1], packed.data(), packed.size()), static_cast<long>(packed.size()));
      std::unique_lock<std::mutex> lock(mutex);
      const bool in_time = changed.wait_for(lock, std::chrono::seconds(20), [&] { return delivered >= data.size(); });
      EXPECT_TRUE(in_time) << compression_name(format) << ": the reader waited with bytes to give";
      lock.unlock();
      EXPECT_EQ(::write(fds[1], packed.data(), packed.size()), static_cast<long>(packed.size()));
      ::close(fds[1]);
    });
    InputReader reader(fds[0], "pipe", true);
    std::string out;
    std::vector<char> buffer(1 << 20);
    for (long got; (got = reader.read(buffer.data(), buffer.size())) > 0;) {
      out.append(buffer.data(), static_cast<size_t>(got));
      std::lock_guard<std::mutex> lock(mutex);
      delivered = out.size();
      changed.notify_all();
    }
    writer.join();
    ::close(fds[0]);
    EXPECT_TRUE(out == data + data) << compression_name(format) << ": " << reader.error();
  }
}

// Random bytes behind every magic number, and random mutations of real streams: each read ends,
// in data or an error, and never reads or writes out of bounds (checked by the sanitizer build).
TEST(DecompressTest, RandomBytesBehindMagicNumbers) {
  TempDir dir;
  const std::string heads[] = {"\x1f\x8b", "\x1f\x8b\x08", "BZh9", "BZh1" "1AY&SY", std::string("\xfd" "7zXZ\0", 6),
                               "\x28\xb5\x2f\xfd", "\x50\x2a\x4d\x18"};
  std::vector<std::string> streams;
  for (Compression format : FORMATS) streams.push_back(compress(dir, format, random_data(5000, 12)));
  std::mt19937 rng(13);
  for (int i = 0; i < 1500; i++) {
    std::string bytes;
    if (i % 2 == 0) {
      bytes = heads[rng() % std::size(heads)];
      for (int n = rng() % 3000; n > 0; n--) bytes.push_back(static_cast<char>(rng()));
    } else {
      bytes = streams[rng() % streams.size()];
      for (int n = 1 + rng() % 4; n > 0; n--) bytes[rng() % bytes.size()] = static_cast<char>(rng());
      if (rng() % 4 == 0) bytes.resize(rng() % bytes.size());
    }
    const ReadResult result = read_bytes(dir, bytes, 1 + rng() % 20000);
    if (result.failed) {
      EXPECT_EQ(result.error.rfind("in: ", 0), 0u) << "case " << i;
    }
  }
}

}  // namespace
