#ifndef NRRDDATAFILES_H
#define NRRDDATAFILES_H

#include <string>
#include <vector>

// The data files a NRRD header names ("data file:" as one name, a LIST or a
// numbered pattern), relative to the header's folder as the format reads
// them; none for a file that holds its own data or cannot be read. Looked
// up without the library, so that a header whose data do not read still
// tells which files to wait for.
std::vector<std::string> nrrdDataFiles(const std::string &headerName);

#endif
