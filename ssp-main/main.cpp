#include "ssp/config/service_config.h"
#include "ssp/logger/logger.h"

int main() { return 0; }
