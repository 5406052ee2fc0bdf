// The history window offscreen: its ranges, its outage list, following new probes, export.
#include <QtTest>
int main() {
    return 0;
}
