#pragma once

// `sntpclient --chart FILE.csv`: the chart window over a saved run, alone.
// Reads `argv[2]` first, without a display: a file that cannot be read or
// that has a bad row is refused on stderr with its message, and the exit
// status is 2. Otherwise makes the application and shows the window until
// it is closed.
int RunChartViewer(int &argc, char **argv);
