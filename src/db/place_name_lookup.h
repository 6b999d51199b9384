#pragma once
// What the catalogue migration needs of the gazetteer of media scanning: the
// place name of a pair of coordinates. The scan module provides the real one.
#include <optional>
#include <string>

namespace corvak::db {

class PlaceNames {
 public:
  virtual ~PlaceNames() = default;
  // The nearest city within reach, written with its region; nothing unless
  // both coordinates are present and finite and not both 0, or when no city
  // is near enough. A pure lookup: no catalogue access, never fails.
  virtual std::optional<std::string> place_for_coordinates(std::optional<double> lat,
                                                           std::optional<double> lon) const = 0;
};

}  // namespace corvak::db
