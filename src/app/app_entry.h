// The process entry of the application: "lumeo [FILE]".
#pragma once

// Runs the application to its end and gives the exit status; FILE is played at once. More
// arguments: a usage line on stderr and 2.
int lumeo_main(int argc, char **argv);
