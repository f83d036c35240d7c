#include "delete_object.h"

bool deleteObject(std::string_view, std::string_view) { return false; }
