// The adapter's entry point. The controller that answers the IDE comes with its own module; until
// then the program starts and ends cleanly.
int main() { return 0; }
