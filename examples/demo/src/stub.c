/* Stand-in launcher and updater for the demo's local launcher bundle. */
int mainCRTStartup(void) { return 0; }
