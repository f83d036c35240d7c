#include "list_objects.h"

bool listObjects(std::string_view) { return false; }
