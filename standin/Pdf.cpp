/*
 * Writes a minimal single-page PDF by hand: a text content stream, five numbered objects that
 * refer to each other by number, and a cross-reference table of byte offsets followed by the
 * trailer.
 */
#include "standin/Pdf.h"

#include <fmt/format.h>

namespace zelvan {

namespace {

// Text inside a PDF string: parentheses and backslashes escaped, anything
// outside printable ASCII replaced, since the base font knows no more.
std::string pdfText(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '(' || c == ')' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c > 0x7e) {
      out += '?';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::string PdfDocument(const std::vector<std::string>& lines) {
  // Helvetica at 12 points with 14-point leading, starting at 50, 800; each T* moves the next line
  // down by that leading.
  std::string content = "BT /F1 12 Tf 14 TL 50 800 Td\n";
  for (const auto& line : lines) content += "(" + pdfText(line) + ") Tj T*\n";
  content += "ET\n";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      fmt::format("<< /Length {} >>\nstream\n{}endstream", content.size(), content),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  std::size_t xref = pdf.size();
  pdf += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  // Each entry is exactly 20 bytes, as the table format needs, and its offset is where that
  // object's header starts.
  for (auto off : offsets) pdf += fmt::format("{:010d} 00000 n \n", off);
  pdf += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
  return pdf;
}

}  // namespace zelvan
