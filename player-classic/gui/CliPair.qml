import QtQuick 2.0
import QtQuick.Controls 2.2

import ComputerManager 1.0

// The pair action's page: the launcher's progress beside a spinner, then a dialog with its
// outcome. Closing that dialog, or Escape at any time, ends the program.
Item {
    id: page

    function onSearchingComputer() {
        stageLabel.text = qsTr("Establishing connection to PC...")
    }

    function onPairing(pcName, pin) {
        stageLabel.text = qsTr("Pairing... Please enter '%1' on %2.").arg(pin).arg(pcName)
    }

    function onFailed(message) {
        stageIndicator.visible = false
        errorDialog.text = message
        errorDialog.open()
    }

    function onSuccess() {
        stageIndicator.visible = false
        pairCompleteDialog.open()
    }

    StackView.onActivated: {
        if (!launcher.isExecuted()) {
            toolBar.visible = false
            launcher.searchingComputer.connect(onSearchingComputer)
            launcher.pairing.connect(onPairing)
            launcher.failed.connect(onFailed)
            launcher.success.connect(onSuccess)
            launcher.execute(ComputerManager)
        }
    }

    // The user may give up the search or the pairing at any time.
    Keys.onEscapePressed: Qt.quit()
    Keys.onBackPressed: Qt.quit()
    Keys.onCancelPressed: Qt.quit()

    Row {
        id: stageIndicator
        objectName: "stageIndicator"
        anchors.centerIn: parent
        spacing: 5

        BusyIndicator {
            id: stageSpinner
            running: visible
        }

        Label {
            id: stageLabel
            objectName: "stageLabel"
            height: stageSpinner.height
            text: ""
            font.pointSize: 20
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.WordWrap
        }
    }

    ErrorMessageDialog {
        id: errorDialog
        objectName: "errorDialog"

        onClosed: Qt.quit()
    }

    NavigableMessageDialog {
        id: pairCompleteDialog
        objectName: "pairCompleteDialog"
        closePolicy: Popup.CloseOnEscape
        text: qsTr("Pairing completed successfully")
        standardButtons: Dialog.Ok

        onClosed: Qt.quit()
    }
}
