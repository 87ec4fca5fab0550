/*
 * Turns a failure into a retry wait, reads a Retry-After value into seconds, and builds the
 * generator the wait's jitter is drawn from. Dates are read into a std::tm and converted with
 * chrono calendar types against the caller's now.
 */
#include "transfer/RetrySchedule.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <ctime>
#include <thread>

namespace {

// Day of the week, day, month, year and time out of an HTTP date; true when
// all were read.
bool ReadHttpDate(const std::string& text, std::tm& out)
{
    static const char* const Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char month[4] = {};
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    char weekday[16] = {};
    // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"; RFC 850: "Sunday,
    // 06-Nov-94 08:49:37 GMT"; asctime: "Sun Nov  6 08:49:37 1994".
    bool read = std::sscanf(text.c_str(), "%15[A-Za-z], %d %3s %d %d:%d:%d GMT", weekday, &day, month, &year, &hour,
                            &minute, &second) == 7;
    // Each format is tried only when the one before filled fewer than seven fields.
    if (!read) {
        read = std::sscanf(text.c_str(), "%15[A-Za-z], %d-%3s-%d %d:%d:%d GMT", weekday, &day, month, &year, &hour,
                           &minute, &second) == 7;
        // Two-digit years: 69 becomes 2069, 70 becomes 1970.
        if (read && year < 100)
            year += year < 70 ? 2000 : 1900;
    }
    if (!read)
        read = std::sscanf(text.c_str(), "%15s %3s %d %d:%d:%d %d", weekday, month, &day, &hour, &minute, &second,
                           &year) == 7;
    if (!read)
        return false;
    int index = -1;
    for (int i = 0; i < 12; ++i) {
        if (std::strcmp(Months[i], month) == 0)
            index = i;
    }
    // A second of 60 passes, as a leap second.
    if (index < 0 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return false;
    out = std::tm{};
    out.tm_year = year - 1900;
    out.tm_mon = index;
    out.tm_mday = day;
    out.tm_hour = hour;
    out.tm_min = minute;
    out.tm_sec = second;
    return true;
}

} // namespace

double RetryWaitSeconds(const RetrySchedule& schedule, int retry, const TransferFailure& failure,
                        std::mt19937_64& random)
{
    // A missing Retry-After counts as 0; a given one is clamped to 0 through the cap.
    const double after = failure.retryAfterSeconds
                             ? std::clamp(*failure.retryAfterSeconds, 0.0, schedule.retryAfterCapSeconds)
                             : 0.0;
    // The server said when: within one more of its waits, spread. Else the
    // window doubles with each retry.
    const double ceiling = after > 0 ? std::min(schedule.longestSeconds, after)
                                     : std::min(schedule.longestSeconds,
                                                schedule.firstSeconds * std::pow(2.0, std::clamp(retry, 0, 30)));
    // With first 1 s, longest 60 s and no Retry-After, retry 3 draws 0 to 8 s and retry 6 draws 0
    // to 60 s; a Retry-After of 30 s gives 30 to 60 s.
    std::uniform_real_distribution<double> jitter(0.0, std::max(ceiling, 0.0));
    return after + jitter(random);
}

std::optional<double> ParseRetryAfter(const std::string& value, std::chrono::system_clock::time_point now)
{
    // Trailing CR and LF are cut as well, so a raw header line reads the same.
    std::size_t from = value.find_first_not_of(" \t");
    std::size_t to = value.find_last_not_of(" \t\r\n");
    if (from == std::string::npos)
        return std::nullopt;
    const std::string text = value.substr(from, to - from + 1);
    if (std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
        // Over nine digits gives 1e9 unparsed, so a huge number cannot make stod throw.
        if (text.size() > 9)
            return 1e9;
        return std::stod(text);
    }
    std::tm date{};
    if (!ReadHttpDate(text, date))
        return std::nullopt;
    using namespace std::chrono;
    // The date is GMT, on the same epoch as system_clock.
    const sys_days day = year_month_day{year{date.tm_year + 1900}, month{static_cast<unsigned>(date.tm_mon + 1)},
                                        std::chrono::day{static_cast<unsigned>(date.tm_mday)}};
    const auto when = day + hours(date.tm_hour) + minutes(date.tm_min) + std::chrono::seconds(date.tm_sec);
    const double seconds = duration<double>(when - now).count();
    return std::max(seconds, 0.0);
}

std::mt19937_64 SeededRandom()
{
    // Clock ticks and the thread id's hash join two random_device draws, so starts at the same
    // instant differ even where random_device alone repeats.
    std::random_device device;
    const auto clock = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    const auto thread = std::hash<std::thread::id>{}(std::this_thread::get_id());
    std::seed_seq seed{static_cast<std::uint64_t>(device()), static_cast<std::uint64_t>(device()), clock,
                       static_cast<std::uint64_t>(thread)};
    return std::mt19937_64(seed);
}
