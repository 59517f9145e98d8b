/* A static C program that does nothing: the start and end of a process
 * under the C library alone, as the static floor starts and ends. */
int main(void) { return 0; }
