// A one-page PDF document with lines of text: what the print and export
// commands produce.
#pragma once

#include <string>
#include <vector>

namespace zelvan {

std::string PdfDocument(const std::vector<std::string>& lines);

}  // namespace zelvan
