// Reading an existing ZIP file for `ombrex pack`: its entries become raw
// writer entries, copied as they are.
#pragma once
#include <string>
#include <vector>

#include "writer/zip_writer.h"

namespace ombrex::cli {

// Takes every entry of the ZIP file at path (which may be preceded by other
// data, such as an executable) as the extractor's catalogue lists it, ZIP64
// records included. The entries' data stays in the file: ranges gets, entry
// by entry, where its compressed bytes stand. Entries whose local header
// leaves its sizes to a data descriptor are rewritten with their real sizes.
// False, with a reason naming the entry, for what the extractor would refuse
// and for what cannot be copied into an archive the extractor walks.
bool readZipEntries(const std::string& path, std::vector<writer::WriterEntry>* entries,
                    std::vector<writer::SourceRange>* ranges, std::string* archiveComment, std::string* error);

}  // namespace ombrex::cli
