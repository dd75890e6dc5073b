// Target capture and filling from the main window.
#include "Umain.h"

void TForm1::connectFill() {}
void TForm1::SpeedButton3Click() {}
void TForm1::SpeedButton7Click() {}
