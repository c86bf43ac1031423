// The help pager: keys as bytes from a file on standard input, and keys from a pseudo-terminal
// (escape sequences, the terminal mode during and after the help, and on a signal).
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/help.h"
#include "driver/state.h"

namespace {

// The page markers of the status lines, one per page.
const char *const STATUS[7] = {nullptr,     "<1>23456Q", "1<2>3456Q", "12<3>456Q",
                               "123<4>56Q", "1234<5>6Q", "12345<6>Q"};

// The pages shown, in the order of their status lines in the help's output.
std::vector<int> pages_shown(const std::string &out) {
    std::vector<int> pages;
    size_t pos = 0;
    for (;;) {
        size_t best = std::string::npos;
        int page = 0;
        for (int p = 1; p <= 6; p++) {
            size_t at = out.find(STATUS[p], pos);
            if (at < best) best = at, page = p;
        }
        if (page == 0) return pages;
        pages.push_back(page);
        pos = best + 1;
    }
}

// Runs the pager with `keys` as the whole of standard input; returns its standard error.
std::string run_help(const std::string &keys) {
    char path[] = "/tmp/quarnhlp-keys-XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    lseek(fd, 0, SEEK_SET);
    unlink(path);
    int saved_stdin = dup(0);
    dup2(fd, 0);
    close(fd);
    testing::internal::CaptureStderr();
    quarn_online_help();
    std::fflush(stderr);
    std::string out = testing::internal::GetCapturedStderr();
    dup2(saved_stdin, 0);
    close(saved_stdin);
    return out;
}

const std::string K_UP("\0\x48", 2), K_DOWN("\0\x50", 2), K_LEFT("\0\x4B", 2),
    K_RIGHT("\0\x4D", 2), K_HOME("\0\x47", 2), K_END("\0\x4F", 2), K_PGUP("\0\x49", 2),
    K_PGDN("\0\x51", 2);

}  // namespace

TEST(HelpPager, KeysChooseThePages) {
    struct Case {
        const char *name;
        std::string keys;
        std::vector<int> pages;
    } cases[] = {
        {"Enter walks through all pages and leaves after the last", "\n\n\n\n\n\nxx",
         {1, 2, 3, 4, 5, 6}},
        {"end of input leaves at once", "", {1}},
        {"a zero byte at the end of input leaves", std::string("\0", 1), {1}},
        {"jump, minus, Home, minus on page 1", "4-" + K_HOME + "-q", {1, 4, 3, 1, 1}},
        {"Up, Page Up and Left go back", "5" + K_UP + K_PGUP + K_LEFT + "Q", {1, 5, 4, 3, 2}},
        {"Down, Right, Page Down, blank and other keys go on", K_DOWN + K_RIGHT + K_PGDN + " 9",
         {1, 2, 3, 4, 5, 6}},
        {"End leaves from any page", "3" + K_END + "1", {1, 3}},
        {"q leaves, later keys are not read", "6q\n", {1, 6}},
        {"an unknown scan code counts as another key", std::string("\0\x3B", 2) + "q", {1, 2}},
        {"7, 0 and escape bytes are other keys", "\x1b[A70q", {1, 2, 3, 4, 5, 6}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(pages_shown(run_help(c.keys)), c.pages) << c.name;
    }
}

namespace {

// The pages the pager showed, cut at their status lines; what follows the last one is left in
// `tail`.
std::vector<std::string> cut_pages(const std::string &out, std::string &tail) {
    std::vector<std::string> page(7);
    size_t from = 0;
    for (int p = 1; p <= 6; p++) {
        size_t at = out.find(STATUS[p], from);
        EXPECT_NE(at, std::string::npos) << "page " << p;
        if (at == std::string::npos) return page;
        page[p] = out.substr(from, at + 9 - from);
        from = at + 9;
    }
    tail = out.substr(from);
    return page;
}

// The columns of a line: its characters in UTF-8, its bytes otherwise.
size_t columns(const std::string &line, bool utf8) {
    size_t n = 0;
    for (unsigned char c : line)
        if (!utf8 || (c & 0xC0) != 0x80) n++;
    return n;
}

}  // namespace

// Every line of every page is at most 80 columns and ends with a newline, in the C locale and in a
// UTF-8 one; only the status line waits, without one, for the next page or the end of the help,
// which ends it. --help writes the same pages, each status line ended.
TEST(HelpPager, PageLayout) {
    unsetenv("QUARNOPTS");
    QUARNOPT_STR[0] = '\0';
    CODEPAGE_STR[0] = '\0';
    UTF8_MODE = 0;
    unsetenv("LANG");
    unsetenv("LC_CTYPE");
    VERBOSE = 1;
    const std::string kleene =
        "(a)*        matches zero or more instances of preceding token a (Kleene closure)\n";
    for (const char *locale : {"C", "C.UTF-8"}) {
        SCOPED_TRACE(locale);
        setenv("LC_ALL", locale, 1);
        const bool utf8 = std::string(locale) == "C.UTF-8";
        const std::string usage =
            utf8 ? "\nQUARN [-#cdehi[a|#]klnprstvwxyABDGIS] [-f patternfile] [-CPUTF8] pattern [files]"
                 : "\nQUARN [-#cdehi[a|#]klnprstvwxyABDGIS] [-f patternfile] [-H dir] pattern [files]";
        std::string out = run_help("\n\n\n\n\nq");
        ASSERT_EQ(pages_shown(out), (std::vector<int>{1, 2, 3, 4, 5, 6}));
        std::string tail;
        std::vector<std::string> page = cut_pages(out, tail);
        // Leaving the help ends the last status line, so the shell's prompt starts a line.
        EXPECT_EQ(tail, "\n");

        std::string full_help;
        for (int p = 1; p <= 6; p++) {
            SCOPED_TRACE(testing::Message() << "page " << p);
            // The status line is the page's last line: 79 characters, no newline after it.
            size_t nl = page[p].rfind('\n');
            ASSERT_NE(nl, std::string::npos);
            EXPECT_EQ(page[p].size() - nl - 1, 79u);
            if (p == 2 || p == 5 || p == 6) {
                EXPECT_EQ(page[p].substr(nl + 1, 70), std::string(70, ' '));
            }
            // Every page starts with the one-line usage (page 1 after its banner and title), and
            // a newline ends it.
            if (p == 1) {
                EXPECT_NE(page[p].find("Usage:" + usage + "\n-#  find matches"), std::string::npos);
            } else {
                EXPECT_EQ(page[p].compare(0, usage.size() + 1, usage + "\n"), 0);
            }
            for (size_t start = 0; start < page[p].size();) {
                size_t end = page[p].find('\n', start);
                if (end == std::string::npos) end = page[p].size();
                EXPECT_LE(columns(page[p].substr(start, end - start), utf8), 80u) << page[p].substr(start, end - start);
                start = end + 1;
            }
            full_help += page[p] + "\n";
        }
        EXPECT_NE(page[1].find("@listfile  use the filenames in listfile       "), std::string::npos);
        EXPECT_NE(page[2].find(kleene + "a(a)*       matches one or more"), std::string::npos);
        EXPECT_NE(page[3].find(usage + "\nquarn \"colo#r\" foo\n"), std::string::npos);

        char *text = nullptr;
        size_t size = 0;
        FILE *stream = open_memstream(&text, &size);
        ASSERT_NE(stream, nullptr);
        quarn_full_help(stream);
        std::fclose(stream);
        EXPECT_EQ(std::string(text, size), full_help);
        std::free(text);
    }
    unsetenv("LC_ALL");
    setenv("LANG", "C", 1);

    std::string tail;
    std::vector<std::string> page = cut_pages(run_help("\n\n\n\n\nq"), tail);
    EXPECT_EQ(page[1].compare(0, 22, "\nQUARN 3.35 for OS/2, "), 0);
    EXPECT_NE(page[1].find("Jan  4 1998"), std::string::npos);
    EXPECT_NE(page[1].find("\n           QUARN"), std::string::npos);
    EXPECT_NE(page[4].find("   >x.x QUARN \"string\\\\\\\"\" *.c\n\n"), std::string::npos);
    EXPECT_NE(page[4].find("variable QUARNOPTS:\n\n   (no default options)\n\n"
                           "   You could use \"SET QUARNOPTS=<your options>\""),
              std::string::npos);
    EXPECT_NE(page[4].find("The current codepage could not be detected. QUARN will use CP850 by "
                           "default.\n\n"),
              std::string::npos);
    EXPECT_NE(page[4].find("\nThe default verbose option is 1 "), std::string::npos);
    EXPECT_NE(page[5].find("MIT License"), std::string::npos);
    EXPECT_NE(page[5].find("the quarn authors"), std::string::npos);
    EXPECT_NE(page[6].find("as of Jan  4 1998"), std::string::npos);
}

// Default options too long for a line are wrapped at blanks, indented like a short text; a word
// longer than a line is broken where the line ends, in UTF-8 between characters.
TEST(HelpPager, LongDefaultOptionsAreWrapped) {
    const std::string word(90, 'w');
    std::string utf8_word;
    for (int k = 0; k < 90; k++) utf8_word += "\xc3\xa9";
    const struct {
        const char *locale;
        std::string options, shown;
    } cases[] = {
        {"C", "-i  -n", "   -i  -n\n\n"},
        {"C", std::string(30, 'a') + " " + std::string(30, 'b') + "\t" + std::string(30, 'c'),
         "   " + std::string(30, 'a') + " " + std::string(30, 'b') + "\n   " + std::string(30, 'c') + "\n\n"},
        {"C", "-x " + word, "   -x\n   " + word.substr(0, 77) + "\n   " + word.substr(77) + "\n\n"},
        {"C.UTF-8", "-x " + utf8_word,
         "   -x\n   " + utf8_word.substr(0, 154) + "\n   " + utf8_word.substr(154) + "\n\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.options);
        setenv("LC_ALL", c.locale, 1);
        setenv("QUARNOPTS", c.options.c_str(), 1);
        std::snprintf(QUARNOPT_STR, sizeof QUARNOPT_STR, "%s", c.options.c_str());
        std::string out = run_help("4q");
        EXPECT_NE(out.find("QUARNOPTS:\n\n" + c.shown + "   You could use"), std::string::npos) << out;
    }
    unsetenv("LC_ALL");
    unsetenv("QUARNOPTS");
    QUARNOPT_STR[0] = '\0';
}

TEST(HelpPager, PageFourShowsTheValuesOfTheMoment) {
    setenv("QUARNOPTS", "-i -V3", 1);
    std::snprintf(QUARNOPT_STR, sizeof QUARNOPT_STR, "%s", "-i -V3");
    setenv("LC_ALL", "de_DE.IBM850", 1);
    VERBOSE = 3;
    std::string out = run_help("4q");
    EXPECT_NE(out.find("QUARNOPTS:\n\n   -i -V3\n\n"), std::string::npos);
    EXPECT_NE(out.find("The current codepage is CP 850.\n\n"), std::string::npos);
    EXPECT_NE(out.find("\nThe default verbose option is 3 "), std::string::npos);
    setenv("LC_ALL", "en_US.cp437", 1);
    out = run_help("4q");
    EXPECT_NE(out.find("The current codepage is CP 437.\n\n"), std::string::npos);
    unsetenv("LC_ALL");
    unsetenv("QUARNOPTS");
    VERBOSE = 1;
}

// In a UTF-8 locale the usage, page 1 and page 4 tell about UTF-8; in the C locale they do not.
TEST(HelpPager, Utf8LocaleMentionsUtf8) {
    unsetenv("QUARNOPTS");
    QUARNOPT_STR[0] = '\0';
    CODEPAGE_STR[0] = '\0';
    UTF8_MODE = 0;
    setenv("LC_ALL", "C.UTF-8", 1);
    std::string out = run_help("14q");
    EXPECT_NE(out.find("[-f patternfile] [-CPUTF8] pattern [files]\n"), std::string::npos);
    EXPECT_NE(out.find("-CP 850|437|UTF8 codepage\n"), std::string::npos);
    EXPECT_NE(out.find("The current codepage is UTF-8 (Unicode "), std::string::npos);
    EXPECT_NE(out.find("LC_ALL, LC_CTYPE, LANG"), std::string::npos);
    setenv("LC_ALL", "C", 1);
    out = run_help("14q");
    EXPECT_EQ(out.find("UTF"), std::string::npos);
    unsetenv("LC_ALL");
}

TEST(HelpPager, WfUserReadsOneKey) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const char keys[] = {'a', 0, 0x48, 0, 0x51, '\n'};
    ASSERT_EQ(write(fds[1], keys, sizeof keys), static_cast<ssize_t>(sizeof keys));
    close(fds[1]);
    int saved = dup(0);
    dup2(fds[0], 0);
    close(fds[0]);
    EXPECT_EQ(wait_for_key(), 'a');
    EXPECT_EQ(wait_for_key(), 0x48 * 256);
    EXPECT_EQ(wait_for_key(), 0x51 * 256);
    EXPECT_EQ(wait_for_key(), '\n');
    EXPECT_EQ(wait_for_key(), -1);
    dup2(saved, 0);
    close(saved);
}

// ---- on a pseudo-terminal ----

namespace {

// Reads from the terminal's master side until `want` has arrived (or 10 s have passed, which
// only guards against a hang); returns everything read.
bool read_until(int master, std::string &seen, const std::string &want, size_t from) {
    for (int waited = 0; waited < 10000;) {
        if (seen.find(want, from) != std::string::npos) return true;
        struct pollfd p {master, POLLIN, 0};
        int r = poll(&p, 1, 100);
        if (r < 0) return false;
        if (r == 0) {
            waited += 100;
            continue;
        }
        char buf[4096];
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) return seen.find(want, from) != std::string::npos;
        seen.append(buf, static_cast<size_t>(n));
    }
    return false;
}

bool raw_mode(int master) {
    struct termios t;
    if (tcgetattr(master, &t) != 0) return false;
    return (t.c_lflag & (ICANON | ECHO)) == 0;
}

bool cooked_mode(int master) {
    struct termios t;
    if (tcgetattr(master, &t) != 0) return false;
    return (t.c_lflag & (ICANON | ECHO)) == (ICANON | ECHO);
}

// Starts the pager in a child on a new pseudo-terminal; after the pager returns the child writes
// whether the terminal is back in its old mode.
pid_t start_help(int &master) {
    struct termios mode {};
    cfmakeraw(&mode);   // start from a known mode, then the usual line mode with echo
    mode.c_lflag |= ICANON | ECHO | ISIG;
    mode.c_iflag |= ICRNL;
    mode.c_oflag |= OPOST;
    mode.c_cc[VINTR] = 3;
    mode.c_cc[VMIN] = 1;
    pid_t pid = forkpty(&master, nullptr, &mode, nullptr);
    if (pid == 0) {
        struct termios before;
        tcgetattr(0, &before);
        quarn_online_help();
        struct termios after;
        tcgetattr(0, &after);
        bool same = before.c_lflag == after.c_lflag && before.c_cc[VMIN] == after.c_cc[VMIN] &&
                    before.c_cc[VTIME] == after.c_cc[VTIME];
        std::fputs(same ? "\n[mode restored]\n" : "\n[mode NOT restored]\n", stderr);
        _exit(0);
    }
    return pid;
}

}  // namespace

TEST(HelpPagerTerminal, EscapeSequencesAndModeRestored) {
    int master = -1;
    pid_t pid = start_help(master);
    ASSERT_GT(pid, 0);
    std::string seen;
    size_t from = 0;
    ASSERT_TRUE(read_until(master, seen, STATUS[1], from)) << seen;
    EXPECT_TRUE(raw_mode(master));

    struct Step {
        const char *keys;
        int page;
    } steps[] = {
        {"\x1b[B", 2},   {"\x1b[H", 1},  {"\x1b[6~", 2}, {"\x1b[C", 3}, {"\x1bOD", 2},
        {"\x1b[5~", 1},  {"\x1b", 2},    {"\x1b[A", 1},  {"5", 5},      {"\x1b[1~", 1},
        {"\x1b[1;5C", 2}, {"\x1bOH", 1}, {"x", 2},
    };
    for (const Step &s : steps) {
        from = seen.size();
        ASSERT_EQ(write(master, s.keys, std::strlen(s.keys)), static_cast<ssize_t>(std::strlen(s.keys)));
        ASSERT_TRUE(read_until(master, seen, STATUS[s.page], from))
            << "after keys " << testing::PrintToString(std::string(s.keys)) << ": "
            << seen.substr(from);
        // Exactly one page per key, and no echo of the key.
        EXPECT_EQ(pages_shown(seen.substr(from)), std::vector<int>{s.page});
    }
    from = seen.size();
    ASSERT_EQ(write(master, "\x1b[F", 3), 3);   // End leaves
    EXPECT_TRUE(read_until(master, seen, "[mode restored]", from)) << seen.substr(from);
    EXPECT_EQ(pages_shown(seen.substr(from)), std::vector<int>{});
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(master);
}

TEST(HelpPagerTerminal, SignalsRestoreTheMode) {
    struct Case {
        const char *name;
        bool by_key;   // Ctrl-C typed on the terminal, else kill()
        int sig;
    } cases[] = {{"Ctrl-C", true, SIGINT}, {"SIGTERM", false, SIGTERM}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int master = -1;
        pid_t pid = start_help(master);
        ASSERT_GT(pid, 0);
        std::string seen;
        ASSERT_TRUE(read_until(master, seen, STATUS[1], 0)) << seen;
        EXPECT_TRUE(raw_mode(master));
        if (c.by_key) {
            ASSERT_EQ(write(master, "\x03", 1), 1);
        } else {
            kill(pid, c.sig);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status));
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), c.sig);
        }
        EXPECT_TRUE(cooked_mode(master));
        close(master);
    }
}
