/*
 * Reads a NRRD header's text up to its first blank line and finds the first data file field. Its
 * value becomes one name, every non-blank line after a LIST, or the names a printf pattern gives
 * from first to last by step. Relative names are then resolved against the header's folder.
 */
#include "NrrdDataFiles.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

// A header line is short; a file that holds no blank line within this much
// is data, not a header.
constexpr int maximumHeaderLines = 4096;
// A pattern naming more files than this is not worth watching one by one.
constexpr long maximumPatternFiles = 4096;

std::string trimmed(const std::string &text)
{
    // Spaces, tabs and carriage returns are stripped, so CRLF headers read too.
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return std::string();
    const std::size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::string besideHeader(const std::string &headerName, const std::string &name)
{
    if (name.empty() || name[0] == '/')
        return name;
    const std::size_t slash = headerName.rfind('/');
    // A header named without a folder leaves the name as it stands.
    return slash == std::string::npos ? name : headerName.substr(0, slash + 1) + name;
}

// Only one integer conversion ("%d", "%03d", "%3i") in the pattern.
bool onlyOneNumber(const std::string &pattern)
{
    int conversions = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%')
            continue;
        std::size_t j = i + 1;
        // A doubled percent is a literal sign, not a conversion.
        if (j < pattern.size() && pattern[j] == '%') {
            i = j;
            continue;
        }
        while (j < pattern.size() && ((pattern[j] >= '0' && pattern[j] <= '9')))
            ++j;
        // Only digits may sit between the percent and the d or i, so snprintf below meets exactly
        // one int conversion.
        if (j == pattern.size() || (pattern[j] != 'd' && pattern[j] != 'i'))
            return false;
        ++conversions;
        i = j;
    }
    return conversions == 1;
}

std::vector<std::string> numbered(const std::string &value)
{
    std::istringstream words(value);
    std::string pattern;
    long first = 0, last = 0, step = 0;
    // A step of zero would never end the loop.
    if (!(words >> pattern >> first >> last >> step) || step == 0 || !onlyOneNumber(pattern))
        return {};
    // For 1 10 3 this gives 9 / 3 + 1 = 4 names, for 1, 4, 7 and 10; first 5, last 1, step 1 gives
    // -4 and is refused.
    if ((last - first) / step + 1 > maximumPatternFiles || (last - first) / step < 0)
        return {};
    std::vector<std::string> names;
    for (long i = first; step > 0 ? i <= last : i >= last; i += step) {
        char name[4096];
        // A name that does not fit the buffer refuses the whole pattern.
        if (std::snprintf(name, sizeof name, pattern.c_str(), int(i)) >= int(sizeof name))
            return {};
        names.push_back(name);
    }
    return names;
}

} // namespace

std::vector<std::string> nrrdDataFiles(const std::string &headerName)
{
    std::ifstream in(headerName, std::ios::binary);
    std::string line;
    if (!std::getline(in, line) || line.compare(0, 4, "NRRD") != 0)
        return {};
    std::vector<std::string> names;
    for (int i = 0; i < maximumHeaderLines && std::getline(in, line); ++i) {
        line = trimmed(line);
        // A blank line ends the header, and any attached data follow it.
        if (line.empty())
            break;
        const std::size_t colon = line.find(':');
        if (line[0] == '#' || colon == std::string::npos)
            continue;
        const std::string key = line.substr(0, colon);
        if (key != "data file" && key != "datafile")
            continue;
        const std::string value = trimmed(line.substr(colon + 1));
        if (value.compare(0, 4, "LIST") == 0) {
            // One name a line, to the end of the header file.
            while (std::getline(in, line))
                if (!trimmed(line).empty())
                    names.push_back(trimmed(line));
        } else if (value.find('%') != std::string::npos) {
            names = numbered(value);
        } else {
            names.push_back(value);
        }
        // Only the first data file field is used.
        break;
    }
    for (std::string &name : names)
        name = besideHeader(headerName, name);
    return names;
}
