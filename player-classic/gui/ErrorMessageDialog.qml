import QtQuick
import QtQuick.Controls

import SystemProperties 1.0

// OK, and Help only where a browser can open the help page and its address is known.
NavigableMessageDialog {
    standardButtons: SystemProperties.hasBrowser && helpUrl !== "" ? Dialog.Ok | Dialog.Help : Dialog.Ok
}
