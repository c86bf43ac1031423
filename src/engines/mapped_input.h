// The mapped input (mapped_input.cpp): a large regular file searched where it lies, in the page
// cache, instead of being copied into an engine's buffer block by block.
//
// Tested by tests/unit/mapped_input_test.cpp.
#pragma once

// The descriptor of the named file the driver is searching, which an engine may map; -1 when
// the input must be read (standard input, a library caller's descriptor, the -B passes).
extern int mapped_input_fd;
// Files of fewer bytes than this are read: for them the mapping costs more than it saves (16 MiB;
// measured: a tree of 1 MiB files took a fifth longer mapped, 4 MiB files about as long, files of
// 16 MiB and more less).
extern long long mapped_threshold;
// The bytes an engine takes at a time, in place of a block read.
extern long long mapped_window;
// Tests only: called with the window's offset before the window is handed to the engine (to
// shrink the file at that moment).
extern void (*mapped_test_hook)(long long offset);

// The mapping of one input. The file's bytes are text()[0, size()); FRONT bytes of zeros in front
// of them and ROOM bytes behind them are writable memory of the process (the boundary the engines
// put in front of a text, their sentinels behind it), and so are the file's own pages: the mapping
// is private, so an engine may put a sentinel into the text and back, and the file never changes.
// While searching, the engine takes the text window by window through take(), as it would read it.
class MappedInput {
  public:
    static constexpr long FRONT = 4096;
    static constexpr long ROOM = 8192;

    // Maps the input on fd when it is the mapped_input_fd, a regular file of at least
    // mapped_threshold bytes, read from its start, and the system can map it; else ok() is false
    // and the engine reads fd as always.
    explicit MappedInput(int fd);
    // Lets the mapping go; writes the message when the file shrank while it was searched.
    ~MappedInput();
    MappedInput(const MappedInput &) = delete;
    MappedInput &operator=(const MappedInput &) = delete;

    bool ok() const { return base_ != nullptr; }
    // File byte 0. It may move when take() finds the file grown: take it again after each take().
    unsigned char *text() const { return text_; }
    long long size() const { return size_; }
    // The file shrank while it was searched (the destructor writes the message).
    bool shrank() const;
    // It lost bytes the engine had already taken: the engine ends the input with its last
    // complete record.
    bool lost() const;

    // The read of a mapped file: the next window text()[from, from + want), and how many of its
    // bytes are there (fewer than want at the end of the file, 0 past it). Where the request
    // reaches the end, a file that has grown since it was mapped is mapped again at its new size,
    // so that, as with reads, the bytes written meanwhile are searched. The engine will read
    // nothing before keep (but the few bytes of context in front of a record): the pages before
    // it are let go. A file that has shrunk ends at its new size, as a read loop would find it;
    // when it lost bytes already taken, 0 is returned and lost() is set (those bytes read as
    // zeros).
    long take(long long keep, long long from, long want);

  private:
    int fd_;
    unsigned char *base_ = nullptr;   // the reservation: FRONT, the file's pages, ROOM
    unsigned long length_ = 0;        // bytes reserved
    unsigned char *text_ = nullptr;
    long long size_ = 0;
    long long released_ = 0;          // the pages before this offset have been let go
    long long taken_ = 0;             // the end of the bytes take() has handed out
    bool lost_ = false;
    bool map(long long size);
    void unmap();
    bool check_size(bool may_grow);
};
