// The JSON:API envelope: member order, absent members, "data": [] and the
// text form.
#include <gtest/gtest.h>

#include "Service/common/JsonApi.h"

using namespace orva::common;

// A bare object and one whose attributes are JSON null dump alike, so a null attributes value is
// dropped rather than written as "attributes":null.
TEST(JsonApi, DocumentsAndTextForm) {
  JsonAPIObject bare("7", "job");
  EXPECT_EQ(bare.ToJson().dump(), R"({"id":"7","type":"job"})");
  JsonAPIObject withNull("7", "job", Json(nullptr));
  EXPECT_EQ(withNull.ToJson().dump(), R"({"id":"7","type":"job"})");

  JsonAPIResults list;
  // An empty result list still emits "data" as an empty array instead of leaving the member out.
  EXPECT_EQ(list.ToJson().dump(), R"({"data":[]})");
  list.Add(JsonAPIObject("1", "log", Json{{"item", "x"}}));
  list.meta = Json{{"count", 1}};
  EXPECT_EQ(list.ToJson().dump(),
            R"({"data":[{"id":"1","type":"log","attributes":{"item":"x"}}],"meta":{"count":1}})");

  JsonAPIResult one{bare, std::nullopt};
  EXPECT_EQ(one.ToJson().dump(), R"({"data":{"id":"7","type":"job"}})");

  Json attrs = {{"z", 1}, {"a", Json::array({"x", true})}, {"m", nullptr}};
  // String() prints attribute keys sorted (a, m, z), arrays space-separated and null as <nil>.
  EXPECT_EQ(JsonAPIObject("r1", "runner", attrs).String(),
            "id: 'r1', type: 'runner', attributes: map[a:[x true] m:<nil> z:1]");
  EXPECT_EQ(bare.String(), "id: '7', type: 'job', attributes: <nil>");
}
