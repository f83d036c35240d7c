#include "get_object.h"

bool getObject(std::string_view, std::string_view, std::string_view) { return false; }
