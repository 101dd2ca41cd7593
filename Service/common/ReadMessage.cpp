#include "Service/common/ReadMessage.h"

namespace orva::common {

const Error ErrEOF("EOF");
const Error ErrUnexpectedEOF("unexpected EOF");

namespace {

// Reads exactly n bytes, as io.ReadFull does: no byte at all is ErrEOF, some
// but not all is ErrUnexpectedEOF.
Result<std::string> readFull(std::istream& in, std::size_t n) {
  std::string buf(n, '\0');
  in.read(buf.data(), static_cast<std::streamsize>(n));
  auto got = static_cast<std::size_t>(in.gcount());
  if (got == n) return buf;
  return Fail(got == 0 ? ErrEOF : ErrUnexpectedEOF);
}

}  // namespace

Result<std::string> ReadMessage(std::istream& in) {
  auto signature = readFull(in, 4);
  if (!signature) return signature;
  std::size_t length = 0;
  for (char c : *signature) {
    if (c < '0' || c > '9') return Fail(Errorf("signature '{}' not numeric", *signature));
    length = length * 10 + static_cast<std::size_t>(c - '0');
  }
  if (length == 0) return std::string();
  auto payload = readFull(in, length);
  if (!payload && payload.error().SameAs(ErrEOF)) return Fail(ErrUnexpectedEOF);
  return payload;
}

}  // namespace orva::common
