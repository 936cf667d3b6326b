/*
 * Hands control to app_main, whose run ends the process itself.
 */
#include "lib/startup.h"

int main() {
    dorvi::app_main();
    return 0;
}
