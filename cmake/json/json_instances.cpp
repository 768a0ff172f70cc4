// The members of nlohmann::json and the parts it is parsed and written with, compiled once for
// every program (see nlohmann/json.hpp beside this file).
#define TF_JSON_INSTANCES
#include <nlohmann/json.hpp>
