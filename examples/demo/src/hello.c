/* The demo application: a tiny Windows console program. */
static int exitCode = 0;
int *exitCodePointer = &exitCode;

int mainCRTStartup(void) { return *exitCodePointer; }
