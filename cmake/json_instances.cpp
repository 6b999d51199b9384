// The one copy of what cmake/pch/corvak_json_instances.h declares.
#include <corvak_json_instances.h>

CORVAK_JSON_INSTANCES(, nlohmann::basic_json<>)
CORVAK_JSON_INSTANCES(, nlohmann::basic_json<nlohmann::ordered_map>)
