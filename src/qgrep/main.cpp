// The qgrep command: grep's options and output over a matcher (see docs/ARCHITECTURE.md, "The
// qgrep command"). The locale decides whether text is UTF-8, as it does for grep.
//
// Tested by tests/qgrep/grep_differential.py and tests/qgrep/qgrep_cases.py.
#include <langinfo.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>

#include "qgrep/options.h"
#include "qgrep/run.h"

int main(int argc, char **argv) {
    std::setlocale(LC_ALL, "");
    bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;

    qgrep::ParseEnvironment parse_env;
    parse_env.posixly_correct = std::getenv("POSIXLY_CORRECT") != nullptr;
    parse_env.utf8 = utf8;
    qgrep::Options options;
    int status = qgrep::parse_command_line(argc, argv, parse_env, options);
    if (status >= 0) return status;

    qgrep::RunEnvironment run_env;
    run_env.utf8 = utf8;
    run_env.stdout_is_terminal = isatty(STDOUT_FILENO) != 0;
    run_env.term = std::getenv("TERM");
    run_env.grep_color = std::getenv("GREP_COLOR");
    run_env.grep_colors = std::getenv("GREP_COLORS");
    return qgrep::run(options, run_env);
}
