#include "content_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace ContentFixtures {

namespace {

const std::map<std::string, std::string>& Texts()
{
    static const std::map<std::string, std::string> texts = {
        // One car without a number and "next" past the base count.
        {"next-40", R"({"next": {"cars": 40}, "cars": {"uid://a": {"alias": "base://FK_Cars/car_3"}}})"},
        // Two cars that claim 35, then one without a number.
        {"two-35", R"({
  "next": {"cars": 34, "tracks": 57, "items": 12},
  "cars": {
    "uid://first": {"number": 35, "data": "own"},
    "uid://second": {"number": 35, "data": "own"},
    "uid://third": {"data": "own"}
  }
})"},
        // A number of a retail car, one past the numbers, and a "next" below 0.
        {"bad-numbers", R"({
  "next": {"cars": -5, "tracks": 57, "items": 12},
  "cars": {
    "uid://low": {"number": 10, "alias": "base://FK_Cars/car_0"},
    "uid://high": {"number": 4200, "alias": "base://FK_Cars/car_1"}
  }
})"},
        // Content that is away keeps its number; the gap below it is a placeholder.
        {"inactive", R"({
  "next": {"cars": 37, "tracks": 57, "items": 12},
  "cars": {
    "uid://away": {"number": 36, "alias": "base://FK_Cars/car_2", "active": false},
    "uid://one": {"number": 33, "alias": "base://FK_Cars/car_2", "unlocked": true},
    "uid://two": {"number": 34, "data": "proto://2"}
  }
})"},
        // Aliases that name no base entry; a base id and a repeated id as keys.
        {"bad-ids", R"({
  "next": {"cars": 33, "tracks": 57, "items": 14},
  "tracks": {
    "base://mcp/track/3": {"number": 57},
    "uid://t": {"alias": "uid://other"}
  },
  "items": {
    "uid://i": {"number": 12, "alias": "base://mcp/item/03"},
    "uid://i": {"number": 13, "alias": "base://mcp/item/4"},
    "uid://j": {"number": 13, "alias": "base://mcp/item/4", "name": 7}
  }
})"},
        // Already complete, in the layout the game writes, with members of
        // other writers: read, it stays byte for byte.
        {"complete", R"({
  // ZOLT-SDL content numbers (the README's "Where the game keeps its files"). The game assigns a number to each
  // entry without one and writes this file back; an entry keeps its number for good ("active":
  // false keeps it for content that's away), and "next" never goes down, so numbers aren't reused.
  "format_version": 1,
  "next": {"cars": 35, "tracks": 58, "items": 12},
  "cars": {
    "uid://m": {
      "number": 33,
      "alias": "base://FK_Cars/car_4",
      "mod": "dunes",
      "name": "Dune Buggy"
    },
    "uid://p": {
      "number": 34,
      "source": {
        "disc": "proto",
        "car": [2, 0.5]
      },
      "data": "proto://car/2"
    }
  },
  "tracks": {
    "uid://t": {
      "number": 57,
      "alias": "base://mcp/track/12",
      "world": "levels/dunes"
    }
  },
  "items": {}
}
)"},
        {"not-json", "{\"cars\": {"},
        {"array", "[1, 2]"},
    };
    return texts;
}

} // namespace

const std::string& LockText(const std::string& name)
{
    static const std::string none;
    auto it = Texts().find(name);
    if (it == Texts().end()) {
        ADD_FAILURE() << "no ids.lock text " << name;
        return none;
    }
    return it->second;
}

std::vector<std::pair<std::string, std::string>> LockTexts() { return {Texts().begin(), Texts().end()}; }

std::string NewCars(int cars)
{
    std::string t = "{\"cars\": {";
    for (int i = 0; i < cars; i++)
        t += (i ? ", " : "") + std::string("\"uid://car-") + std::to_string(i) + "\": {\"alias\": \"base://FK_Cars/car_1\"}";
    return t + "}}";
}

std::string KeptText()
{
    return R"({
  "cars": {
    "uid://one": {"unlocked": true, "value": 3},
    "uid://gone": {"unlocked": true},
    "uid://two": {"unlocked": true, "value": 300}
  },
  "items": {"uid://i": 5, "uid://j": "x", "uid://k": true}
})";
}

std::vector<u8> FuzzInput(const std::string& lock, const std::string& kept, const std::vector<u8>& choices)
{
    std::vector<u8> in;
    for (const std::string* t : {&lock, &kept}) {
        const size_t n = t->size() < 0xFFFF ? t->size() : 0xFFFF;
        in.push_back(u8(n));
        in.push_back(u8(n >> 8));
        in.insert(in.end(), t->begin(), t->begin() + long(n));
    }
    in.insert(in.end(), choices.begin(), choices.end());
    return in;
}

} // namespace ContentFixtures
