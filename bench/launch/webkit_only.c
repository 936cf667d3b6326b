/* The reference: a program that only loads WebKitGTK (its libraries) and returns at once. */
#include <webkit2/webkit2.h>

int main(void) { return webkit_get_major_version() > 0 ? 0 : 1; }
