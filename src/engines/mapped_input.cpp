// The mapped input: a large regular file searched in place instead of read into a buffer.
//
// Why it is fast: for a rare pattern an engine spends less time searching a block than the
// kernel spends copying it into the engine's buffer. Mapped, the page cache's own pages are the
// text and the copy is gone. The file is mapped at an address aligned to 2 MiB, so that the large
// pages the page cache holds a file in (after a sequential read) are mapped whole, one fault for
// each instead of one for every sixteen small pages; behind the search the pages are let go
// (MADV_DONTNEED), so the memory held stays about one large page whatever the file's size.
// (Measured: 200 MB of cached prose take 5.5 ms of faults this way, 20 ms unaligned, 18-22 ms of
// reads. Making each window's pages ready with one MADV_POPULATE_READ, or letting go in whole
// large pages, was slower inside the search.) A file the page cache holds in small pages costs
// about what reading it costs.
//
// Layout: one anonymous reservation with the file mapped privately over it (MAP_FIXED) at the
// aligned address, FRONT bytes of it in front of the file and ROOM bytes (and the rest of the last
// page) behind its end. So the bytes around the file are the process's own writable zeros that
// never fault (the engines put the record boundary and their sentinels there), and a sentinel
// written into the text lands in a private copy of the page, never in the file.
//
// A file that shrinks while mapped would raise SIGBUS on its lost pages. Its size is looked at
// before each window: a shorter file is searched to its new end, as a read loop would find it,
// unless it lost bytes already handed to the engine, which then ends the input with its last
// complete record. Should it shrink while a window is being searched, a SIGBUS handler, installed
// while a file is mapped, maps a page of zeros over each lost page the engine touches (for an
// address inside the mapping; any other SIGBUS takes the action that was there before) and notes
// the file's new end. Only the page touched, and with the bytes the engine put there
// (mapped_text_write): a cut takes the pages the engine wrote to as well, and its loops must still
// stop at their sentinels. The zeros are never text: before an engine selects a record it asks
// mapped_text_intact, which reads a byte of each of the record's pages (a lost one faults now, not
// while the record is written) and refuses a record that reaches the new end, so the engine ends
// the input with the record before. A cut inside a page zeroes the rest of that page without a
// fault (or, in a page the engine wrote to, leaves its copy as it was), but every page after it
// faults: so the check also reads one later page, the one of the window's end, where the
// sentinel stands; in the file's last page, which has none after it, it asks the file's size.
// Either way a message names the file. A file that grows is mapped again at its new size when the
// search reaches the old end, so it is searched as far as a read loop would read it.
//
// The UTF-8 runner's codes are handed out the same way (mapped_memory_input), so that the engines
// that copy a text in memory into a buffer of their own search them where they lie instead: no
// file, no reservation, nothing let go, nothing checked.
//
// Invariants: one mapping at a time (the engines search one input at a time, and the memory the
// UTF-8 runner hands them is no mapping); text() is stable between two take() calls; once bytes
// are known to be gone (cut_) they stay gone for this input, whatever the file does. What the
// inline checks of mapped_input.h and the SIGBUS handler read (the reservation, the pages found
// held, what the handler found, the bytes the engine placed, the record copies) is kept in the
// search's MappedInputScratch (core/input_state.h), not in the object, since they have no object
// at hand; the handler, installed only while a file is mapped, finds the default search's.
//
// Tested by tests/unit/mapped_input_test.cpp (every mapped engine against the read path on random
// texts and options, with small windows; a file that shrinks and one that grows while searched;
// a file cut while a window is searched, at the window's start and between two records written).
#include "core/diagnostics.h"
#include "engines/mapped_input.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "driver/state.h"

// A build for checking the mapped path over whole runs of the program (scripts/compare-builds)
// sets smaller ones with -DQUARN_MAPPED_THRESHOLD=1 -DQUARN_MAPPED_WINDOW=4096.
#ifndef QUARN_MAPPED_THRESHOLD
#define QUARN_MAPPED_THRESHOLD (16LL << 20)
#endif
#ifndef QUARN_MAPPED_WINDOW
#define QUARN_MAPPED_WINDOW (1LL << 20)
#endif
long long mapped_threshold = QUARN_MAPPED_THRESHOLD;
long long mapped_window = QUARN_MAPPED_WINDOW;
void (*mapped_test_hook)(long long) = nullptr;

namespace {

constexpr uintptr_t ALIGN = 2 << 20;
const char MSG_SHRANK[] = "%s: %s: file shrank while it was searched\n";

// The size of a page, as the system said when the file was mapped.
long page_size() { return static_cast<long>(mapped_scratch().page_bytes); }

long long page_ceil(long long n) { return (n + page_size() - 1) / page_size() * page_size(); }

// The handler runs on the thread whose access faulted, in the middle of the engine's loop: what
// it writes is the page it replaces and the scratch's volatile members, which the engine reads
// again after the access.
void on_sigbus(int signal_number, siginfo_t *info, void *) {
    MappedInputScratch &m = mapped_scratch();
    const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    if (address >= m.reservation_low && address < m.reservation_high && address >= m.guard_text) {
        // The file lost the page (a cut takes the pages the engine wrote to as well): zeros over
        // this page alone, with the bytes the engine put there, and the access is made again.
        const auto page_bytes = m.page_bytes;
        const uintptr_t page = address / page_bytes * page_bytes;
        long long gone = static_cast<long long>(page - m.guard_text);
        struct stat st;
        if (fstat(m.guard_fd, &st) == 0 && st.st_size < gone) gone = st.st_size;
        void *zeros = mmap(reinterpret_cast<void *>(page), page_bytes, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (zeros != MAP_FAILED) {
            const uintptr_t at = m.placed_at;
            const uintptr_t from = std::max<uintptr_t>(at, page);
            const uintptr_t to = std::min<uintptr_t>(at + static_cast<uintptr_t>(m.placed_length), page + page_bytes);
            if (from < to) std::memcpy(reinterpret_cast<void *>(from), m.placed_bytes + (from - at), to - from);
            if (gone < m.lost_from) m.lost_from = gone;
            m.lost_pages = 1;
            m.pages_replaced = m.pages_replaced + 1;
            m.checked_high = 0;
            return;
        }
    }
    // Not the mapping's: the action that was there before takes the signal, which the same
    // access raises again.
    sigaction(signal_number, &m.previous_action, nullptr);
}

void guard(unsigned char *low, unsigned long length, unsigned char *text, int fd) {
    MappedInputScratch &m = mapped_scratch();
    m.reservation_low = reinterpret_cast<uintptr_t>(low);
    m.reservation_high = reinterpret_cast<uintptr_t>(low) + length;
    m.checked_low = m.checked_high = 0;
    m.window_end_page = 0;
    m.placed_length = 0;
    m.guard_text = reinterpret_cast<uintptr_t>(text);
    m.guard_fd = fd;
    if (m.handler_installed) return;
    struct sigaction action {};
    action.sa_sigaction = on_sigbus;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    m.handler_installed = sigaction(SIGBUS, &action, &m.previous_action) == 0;
}

void unguard() {
    MappedInputScratch &m = mapped_scratch();
    m.reservation_low = m.reservation_high = 0;
    m.checked_low = m.checked_high = 0;
    m.window_end_page = 0;
    m.placed_length = 0;
    m.guard_text = 0;
    m.guard_fd = -1;
    if (m.handler_installed) sigaction(SIGBUS, &m.previous_action, nullptr);
    m.handler_installed = false;
}

}  // namespace

void mapped_text_write(unsigned char *at, const unsigned char *bytes, size_t n) {
    if (n == 0) return;
    MappedInputScratch &m = mapped_scratch();
    if (in_mapped_text(m, at, at + n - 1)) {
        // Kept before they are written: should the page be lost while they are written or
        // afterwards, the handler's zeros get them.
        const auto where = reinterpret_cast<uintptr_t>(at);
        const long length = m.placed_length;
        if (length > 0 && where == m.placed_at + static_cast<uintptr_t>(length) &&
            length + static_cast<long>(n) <= MAPPED_PLACED_MOST) {
            std::memcpy(m.placed_bytes + length, bytes, n);
            m.placed_length = length + static_cast<long>(n);
        } else if (static_cast<long>(n) <= MAPPED_PLACED_MOST) {
            m.placed_length = 0;
            std::memcpy(m.placed_bytes, bytes, n);
            m.placed_at = where;
            m.placed_length = static_cast<long>(n);
        }
    }
    std::memcpy(at, bytes, n);
}

void mapped_text_restore(unsigned char *at, const unsigned char *bytes, size_t n) {
    if (n == 0) return;
    std::memcpy(at, bytes, n);
    MappedInputScratch &m = mapped_scratch();
    const auto where = reinterpret_cast<uintptr_t>(at);
    if (m.placed_length > 0 && where < m.placed_at + static_cast<uintptr_t>(m.placed_length) && where + n > m.placed_at)
        m.placed_length = 0;
}

const unsigned char *mapped_text_held_end(const unsigned char *first, const unsigned char *last) {
    MappedInput *active = mapped_scratch().active;
    return active == nullptr ? last + 1 : active->held_end(first, last);
}

bool mapped_input_lost() {
    MappedInput *active = mapped_scratch().active;
    return active != nullptr && active->lost();
}

unsigned char *mapped_record_copy_checked(unsigned char *first, unsigned char *last) {
    MappedInput *active = mapped_scratch().active;
    return active == nullptr ? first : active->copy_record(first, last);
}

void mapped_memory_input(unsigned char *text, long long size) {
    MappedInputScratch &m = mapped_scratch();
    m.memory_text = text;
    m.memory_size = size;
}

MappedInput::MappedInput(int fd) : fd_(fd) {
    MappedInputScratch &m = mapped_scratch();
    if (fd == -1 && m.memory_text != nullptr && m.memory_size > 0) {
        memory_ = true;
        base_ = m.memory_text - FRONT;
        text_ = m.memory_text;
        size_ = m.memory_size;
        return;
    }
    if (fd < 0 || fd != m.input_fd) return;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < mapped_threshold || st.st_size <= 0) return;
    // A descriptor already read from (none the driver opens) is left to the read path.
    if (lseek(fd, 0, SEEK_CUR) != 0) return;
    m.shrink_seen = false;
    m.lost_pages = 0;
    m.lost_from = LLONG_MAX;
    m.pages_replaced = 0;
    const long system_page = sysconf(_SC_PAGESIZE);
    m.page_bytes = static_cast<uintptr_t>(system_page > 0 ? system_page : 4096);
    if (!map(st.st_size)) return;
    m.active = this;
}

MappedInput::~MappedInput() {
    if (!ok() || memory_) return;
    MappedInputScratch &m = mapped_scratch();
    m.active = nullptr;
    unmap();
    unguard();
    // Also a shrink the handler met in the last window, which no take() has looked at.
    if (shrank()) diagnostic(MSG_SHRANK, Progname, CurrentFileName);
    m.shrink_seen = false;
    m.lost_pages = 0;
    m.lost_from = LLONG_MAX;
}

bool MappedInput::shrank() const {
    const MappedInputScratch &m = mapped_scratch();
    return m.shrink_seen || m.lost_pages;
}

bool MappedInput::lost() const { return lost_; }

bool MappedInput::map(long long size) {
    const unsigned long file_pages = static_cast<unsigned long>(page_ceil(size));
    const unsigned long length = ALIGN + FRONT + file_pages + ROOM;
    void *room = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (room == MAP_FAILED) return false;
    auto *base = static_cast<unsigned char *>(room);
    const uintptr_t aligned = (reinterpret_cast<uintptr_t>(base) + FRONT + ALIGN - 1) / ALIGN * ALIGN;
    auto *at = base + (aligned - reinterpret_cast<uintptr_t>(base));
    void *file =
        mmap(at, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED | MAP_NORESERVE, fd_, 0);
    if (file == MAP_FAILED) {
        munmap(room, length);
        return false;
    }
    if (base_ != nullptr) {
        // Mapped again after the file grew: the engine's bytes in front of the text come along.
        std::memcpy(at - FRONT, text_ - FRONT, FRONT);
        unmap();
    }
    base_ = base;
    length_ = length;
    text_ = at;
    size_ = size;
    guard(base_, length_, text_, fd_);
    return true;
}

void MappedInput::unmap() {
    if (base_ != nullptr) munmap(base_, length_);
    base_ = text_ = nullptr;
    length_ = 0;
}

// The file's size now, or the size it was mapped at when the system cannot say.
long long MappedInput::size_now() const {
    struct stat st;
    return fstat(fd_, &st) == 0 ? static_cast<long long>(st.st_size) : size_;
}

// Whether the search may go on. A file grown since it was mapped is mapped again when may_grow;
// a shrunk one loses its missing pages (zeros instead) and its size, and the search goes on to
// its new end unless the file lost bytes already taken.
bool MappedInput::check_size(bool may_grow) {
    MappedInputScratch &m = mapped_scratch();
    struct stat st;
    if (fstat(fd_, &st) != 0) return true;
    if (m.lost_pages && m.lost_from < cut_) cut_ = m.lost_from;
    const bool cut = cut_ != LLONG_MAX;
    if (st.st_size > size_ && !cut) {
        if (!may_grow) return true;
        map(st.st_size);   // if that fails, the search ends at the old size
        return true;
    }
    if (st.st_size == size_ && !cut) return true;
    long long now = st.st_size < size_ ? st.st_size : size_;
    // The bytes from a cut on are gone, whatever the file holds there now.
    if (cut_ < now) now = cut_;
    if (now < 0) now = 0;
    const long long keep = page_ceil(now);
    const long long mapped_end = page_ceil(size_);
    if (keep < mapped_end)
        mmap(text_ + keep, static_cast<size_t>(mapped_end - keep), PROT_READ | PROT_WRITE,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    // A page the handler replaced lay past the new end; whether the engine had bytes of it is
    // told by the bytes handed out (a sentinel put behind the last window may have touched it).
    size_ = now;
    cut_ = now;
    m.checked_low = m.checked_high = 0;
    m.shrink_seen = true;
    if (now < taken_) lost_ = true;
    m.lost_pages = 0;
    return !lost_;
}

const unsigned char *MappedInput::held_end(const unsigned char *first, const unsigned char *last) {
    MappedInputScratch &m = mapped_scratch();
    if (lost_) {
        const long long end = std::min<long long>(last + 1 - text_, cut_);
        return end <= first - text_ ? first : text_ + end;
    }
    const long long page = page_size();
    const long long low = std::max<long long>(first - text_, 0);
    const long long high = std::min<long long>(last - text_, size_ - 1);
    if (low > high) return last + 1;   // only the engine's own bytes around the file
    // One byte of each page is read, and the probe (mapped_probe): a page the file lost faults
    // here (and reads as zeros from now on) instead of in the middle of writing the record.
    for (long long at = low; at <= high; at = (at / page + 1) * page)
        static_cast<void>(*static_cast<volatile const unsigned char *>(text_ + at));
    static_cast<void>(*mapped_probe(m, text_ + high));
    long long gone = cut_;
    if (m.lost_pages && m.lost_from < gone) gone = m.lost_from;
    // The file's last page has no page after it: there the file's size tells.
    const long long last_page = (size_ - 1) / page * page;
    if (high >= last_page) gone = std::min(gone, size_now());
    if (high < gone) {
        // Later records in these pages need only the probe while no page is lost (the handler
        // empties the run): one run of pages in this window, grown while records follow; never
        // the file's last page.
        uintptr_t from = reinterpret_cast<uintptr_t>(text_ + low / page * page);
        const uintptr_t to = reinterpret_cast<uintptr_t>(text_ + std::min((high / page + 1) * page, last_page));
        const uintptr_t run_low = m.checked_low, run_high = m.checked_high;
        if (to >= run_low && from <= run_high && run_high > run_low) from = std::min(from, run_low);
        m.checked_high = 0;
        m.checked_low = from;
        if (!m.lost_pages && from < to) m.checked_high = to;
        return last + 1;
    }
    // The bytes reach past what the file still holds: the input ends before them.
    m.checked_low = m.checked_high = 0;
    cut_ = std::min(cut_, gone);
    lost_ = true;
    m.shrink_seen = true;
    return std::max<const unsigned char *>(first, text_ + cut_);
}

unsigned char *MappedInput::copy_record(unsigned char *first, unsigned char *last) {
    MappedInputScratch &m = mapped_scratch();
    const auto n = static_cast<size_t>(last - first) + 1;
    if (m.record_copy_size < n) {
        // Grown to at least twice its size, so that records each a little longer than the last
        // do not ask for memory every time; what it held is not kept.
        const size_t size = std::max(n, 2 * m.record_copy_size);
        std::unique_ptr<unsigned char[]> grown(new (std::nothrow) unsigned char[size]);
        // No room for a copy: the record is written from the mapping, once the file holds it.
        if (!grown) return held_end(first, last) > last ? first : nullptr;
        m.record_copy = std::move(grown);
        m.record_copy_size = size;
    }
    std::memcpy(m.record_copy.get(), first, n);
    return held_end(first, last) > last ? m.record_copy.get() : nullptr;
}

long MappedInput::take(long long keep, long long from, long want) {
    if (!ok() || want <= 0 || lost_) return 0;
    if (memory_) return from >= size_ ? 0 : static_cast<long>(std::min<long long>(want, size_ - from));
    // The file's size is looked at before each window, so that a shrunk file ends at its new end
    // before its lost pages are touched (the handler covers a shrink during the window).
    if (!check_size(from + want > size_)) return 0;
    if (from >= size_) return 0;
    const long long to = from + want < size_ ? from + want : size_;
    if (to > taken_) taken_ = to;
    MappedInputScratch &m = mapped_scratch();
    m.window_end_page = reinterpret_cast<uintptr_t>(text_ + to / page_size() * page_size());
    m.checked_low = m.checked_high = 0;
    // Let go of the pages before keep, one page short of it for the context in front of a record.
    const long long release_to = (keep - page_size()) / page_size() * page_size();
    if (release_to > released_) {
        madvise(text_ + released_, static_cast<size_t>(release_to - released_), MADV_DONTNEED);
        released_ = release_to;
    }
    if (mapped_test_hook) mapped_test_hook(from);
    return static_cast<long>(to - from);
}
