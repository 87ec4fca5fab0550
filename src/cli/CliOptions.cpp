/*
 * Turns the console client's command line into CliOptions and provides its usage text.
 * ParseCliOptions walks the arguments once. It splits "--name=value" or takes the next argument as
 * the value, then hands numbers to the small parsers here or to LocalConfig's ParseConnections.
 * The first bad argument stops parsing, puts a message in error and returns no options. When an
 * option is given twice, the later value overwrites the earlier.
 */
#include "cli/CliOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "app/LocalConfig.h"

namespace {

// Digits only and at most 9 of them, so atoi cannot overflow: the largest, 999999999, is below the
// int limit. Leading zeros pass, while "" and "-1" fail.
bool ParseCount(const std::string& text, int& value)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 9)
        return false;
    value = std::atoi(text.c_str());
    return true;
}

// Non-negative seconds up to one day. The character filter shuts out signs, exponents and "inf".
// The end check catches "1.2.3" or a lone ".", where strtod stops short of the last character.
bool ParseSeconds(const std::string& text, double& value)
{
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos)
        return false;
    char* end = nullptr;
    errno = 0;
    const double parsed = std::strtod(text.c_str(), &end);
    if (errno != 0 || end == nullptr || *end != '\0' || !std::isfinite(parsed) || parsed > 86400.0)
        return false;
    value = parsed;
    return true;
}

} // namespace

// A trailing k, m or g, in either case, multiplies by 1024, 1024² or 1024³: "2M" is 2097152 and
// "1.5k" is 1536. The product is truncated to whole bytes, so "0.5" gives 0. Only one suffix is
// stripped, so "2KK" fails.
std::optional<std::uint64_t> ParseRate(const std::string& text)
{
    std::string number = text;
    double unit = 1;
    if (!number.empty()) {
        switch (number.back()) {
        case 'k': case 'K': unit = 1024.0; break;
        case 'm': case 'M': unit = 1024.0 * 1024; break;
        case 'g': case 'G': unit = 1024.0 * 1024 * 1024; break;
        default: break;
        }
        // Only a recognized suffix is stripped; any other last character stays and fails the digit
        // check below.
        if (unit != 1)
            number.pop_back();
    }
    // Digits with at most one point among them; strtod alone would take
    // signs, exponents and hexadecimal.
    if (number.empty() || number.find_first_not_of("0123456789.") != std::string::npos
        || number.find('.') != number.rfind('.') || number == ".")
        return std::nullopt;
    errno = 0;
    // No end check is needed here, because the text was already limited to digits with one point,
    // all of which strtod consumes.
    const double bytes = std::strtod(number.c_str(), nullptr) * unit;
    // A terabyte per second is past any line.
    if (errno != 0 || !std::isfinite(bytes) || bytes > 1e12)
        return std::nullopt;
    return static_cast<std::uint64_t>(bytes);
}

std::string CliUsage()
{
    // The defaults named here are literal text, not read from CliOptions, so a changed default
    // must be changed here as well.
    return "Usage: zorvath-cli [OPTION]...\n"
           "Downloads the game's installer and files named by the server lists of\n"
           "./config.ini, resuming what was half fetched, and checks each by MD5.\n"
           "\n"
           "  --config FILE         read the settings from FILE instead of ./config.ini\n"
           "  --folder DIR          download into DIR (as if chosen with the change-folder button)\n"
           "  --install             launch the installer once every file is present\n"
           "  --retries N           resume after up to N failures in a row on one file (default 5)\n"
           "  --retry-wait SECONDS  wait before such a resume (default 5)\n"
           "  --retry-within SECONDS  send a list fetch that failed in passing (a busy\n"
           "                        server, a broken connection) again for at most this long\n"
           "                        (default 120)\n"
           "  --log FILE            write the run log to FILE (default: the run.log in\n"
           "                        ${XDG_STATE_HOME:-~/.local/state}/zorvath/)\n"
           "  --request-retries N   send a file's request that failed in passing again up to\n"
           "                        N times, after jittered waits, before the file fails\n"
           "                        (default 6)\n"
           "  --connections N       fetch up to N files at once, 1 to 64 (default: config.ini's\n"
           "                        \"connections\", else 6); 1 fetches one file after the other\n"
           "  --limit-rate RATE     download at most RATE bytes per second over all files\n"
           "                        together: 500K, 2M, 1G or a number of bytes; 0 for no\n"
           "                        limit (default: config.ini's \"limit\" in KiB/s)\n"
           "  --verify              hash every present file again instead of trusting the\n"
           "                        digests remembered from earlier runs\n"
           "  --quiet               print no progress, only failure messages\n"
           "  --json                write one JSON event object per line to standard output\n"
           "                        (phases, progress, files, messages, result) and nothing\n"
           "                        else; other text goes to standard error\n"
           "  --help                print this help and exit\n"
           "  --version             print the version and exit\n"
           "\n"
           "Exit status: 0 every file present (and the installer launched with --install);\n"
           "1 the server lists could not be fetched or read, the server is under maintenance,\n"
           "or a list was refused; 2 wrong usage or no download folder; 3 a file still failed\n"
           "after the retries, or the installer could not be started; 4 not enough disk space;\n"
           "130 interrupted.\n";
}

// One branch per option, kept in one function so that the whole grammar of
// the command line reads in one place, in the order the usage text gives.
std::optional<CliOptions> ParseCliOptions(int argc, char** argv, std::string& error)
{
    CliOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool hasInlineValue = false;
        // Only double-dash arguments are split, at the first '=': "--log=a=b" gives the value
        // "a=b", while "-x=1" stays whole and is reported as an unknown option.
        if (arg.rfind("--", 0) == 0) {
            const auto equals = arg.find('=');
            if (equals != std::string::npos) {
                value = arg.substr(equals + 1);
                arg = arg.substr(0, equals);
                hasInlineValue = true;
            }
        }
        // Every other option is a flag, so "--verify=1" and "--bogus=1" both fail as taking no
        // value, the latter before the unknown-option check is reached.
        const bool takesValue =
            arg == "--config" || arg == "--folder" || arg == "--retries" || arg == "--retry-wait" || arg == "--retry-within" || arg == "--request-retries" || arg == "--log" ||
                                arg == "--connections" || arg == "--limit-rate";
        // A value taken from the next argument is used as is, even when it starts with "--":
        // "--log --quiet" logs to a file named --quiet. An inline "--log=" gives an empty value.
        if (takesValue && !hasInlineValue) {
            if (i + 1 >= argc) {
                error = "option " + arg + " needs a value";
                return std::nullopt;
            }
            value = argv[++i];
        } else if (!takesValue && hasInlineValue) {
            error = "option " + arg + " takes no value";
            return std::nullopt;
        }

        if (arg == "--config") {
            if (value.empty()) {
                error = "--config needs a file name";
                return std::nullopt;
            }
            options.configPath = value;
            options.configGiven = true;
        } else if (arg == "--folder") {
            if (value.empty()) {
                error = "--folder needs a folder name";
                return std::nullopt;
            }
            options.folder = value;
        } else if (arg == "--retries") {
            if (!ParseCount(value, options.retries)) {
                error = "--retries needs a whole number of 0 or more, not '" + value + "'";
                return std::nullopt;
            }
        } else if (arg == "--log") {
            // --log is the one value option that takes empty text without complaint.
            options.logPath = value;
        } else if (arg == "--request-retries") {
            int count = 0;
            if (!ParseCount(value, count)) {
                error = "--request-retries needs a whole number of 0 or more, not '" + value + "'";
                return std::nullopt;
            }
            options.requestRetries = count;
        } else if (arg == "--retry-within") {
            if (!ParseSeconds(value, options.retryWithin)) {
                error = "--retry-within needs a number of seconds (0 to 86400), not '" + value + "'";
                return std::nullopt;
            }
        } else if (arg == "--retry-wait") {
            if (!ParseSeconds(value, options.retryWait)) {
                error = "--retry-wait needs a number of seconds (0 to 86400), not '" + value + "'";
                return std::nullopt;
            }
        } else if (arg == "--connections") {
            // ParseConnections does the same 1 to MaxConnections check used for config.ini's
            // "connections", so both sources accept the same counts.
            options.connections = ParseConnections(value);
            if (!options.connections) {
                error = "--connections needs a whole number from 1 to " + std::to_string(MaxConnections) +
                        ", not '" + value + "'";
                return std::nullopt;
            }
        } else if (arg == "--limit-rate") {
            options.limitRate = ParseRate(value);
            if (!options.limitRate) {
                error = "--limit-rate needs a rate such as 500K, 2M or a number of bytes, not '" + value + "'";
                return std::nullopt;
            }
        } else if (arg == "--verify") {
            options.verify = true;
        } else if (arg == "--install") {
            options.install = true;
        } else if (arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--help") {
            // --help and --version only set flags and parsing goes on, so a bad argument after
            // them still fails the whole line.
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else {
            // An argument starting with '-' is an unknown option. Anything else, such as a bare
            // path, is an unexpected argument, since no positional arguments are taken.
            error = arg.rfind("-", 0) == 0 ? "unknown option " + arg : "unexpected argument '" + arg + "'";
            return std::nullopt;
        }
    }
    return options;
}
