#include "put_object.h"

bool putObject(std::string_view, std::string_view, std::string_view) { return false; }
