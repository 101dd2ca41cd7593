// The "Range" request header ("bytes=0-99", "bytes=500-", "bytes=-200",
// lists of them) over a file of a known size.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace orva::api::files {

struct ByteRange {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool operator==(const ByteRange&) const = default;
};

struct RangeRequest {
  enum Kind {
    Whole,          // no usable Range header: send the whole file
    Ranges,         // the satisfiable ranges, clipped to the file
    Unsatisfiable,  // no range overlaps the file: 416
  } kind = Whole;
  std::vector<ByteRange> ranges;
};

// A header in another unit or of broken syntax is ignored (Whole), as a
// server may; ranges that start past the end are dropped.
RangeRequest parseRange(std::string_view header, std::uint64_t size);

}  // namespace orva::api::files
