#include "xmljson/xml_to_json.h"

std::string xmlToJson(std::string_view) { return "\"\"\n"; }
