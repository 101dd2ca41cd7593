/*
 * Builds the text printed at the start of an interactive run: the header line, then seven rows of
 * a block-letter drawing with the API, SQL, Ini and Zv settings written to the right of the first
 * four rows, then the options summary.
 */
#include "Service/Banner.h"

#include <fmt/format.h>

#include <array>


namespace orva {

std::string headerLine() { return fmt::format("Zelvan Automation Server {} - {}\n", kVersion, kMakerMark); }

std::string consoleBanner(const Config& c) {
  // Four letters of seven columns and two blanks each: 36 columns.
  static const std::array<const char*, 7> drawing = {
      " #####   ######   #     #     #     ",  //
      "#     #  #     #  #     #    # #    ",  //
      "#     #  #     #  #     #   #   #   ",  //
      "#     #  ######   #     #  #     #  ",  //
      "#     #  #   #     #   #   #######  ",  //
      "#     #  #    #     # #    #     #  ",  //
      " #####   #     #     #     #     #  ",  //
  };
  std::string out = headerLine();
  out += "\n";
  out += fmt::format("{}API:  http://localhost:{}/ \n", drawing[0], c.httpPort);
  out += fmt::format("{}SQL:  {}  \n", drawing[1], c.Server);
  out += fmt::format("{}Ini:  {}\n", drawing[2], c.iniFile);
  out += fmt::format("{}Zv:   {} (timeout {})\n", drawing[3], c.Exec, c.Timeout);
  // Rows five and six carry no setting, so both go out in one format call, each with its own line
  // end.
  out += fmt::format("{}\n{}\n", drawing[4], drawing[5]);
  out += fmt::format("{}{} \n", drawing[6], kMakerMark);
  out += c.StringOpt() + "\n\n";
  return out;
}

}  // namespace orva
