#include "config.h"

config conf;

void readConf() {}

void readTOML(std::string_view) {}
