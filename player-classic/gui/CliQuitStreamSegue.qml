import QtQuick 2.0
import QtQuick.Controls 2.2

import ComputerManager 1.0
import Session 1.0

// The quit action's page: the launcher's progress beside a spinner, and a dialog when it fails.
// Closing that dialog ends the program; a successful quit ends it from the launcher. Escape and
// Back are the page stack's, which asks before quitting.
Item {
    id: page

    function onSearchingComputer() {
        stageLabel.text = qsTr("Establishing connection to PC...")
    }

    function onQuittingApp() {
        stageLabel.text = qsTr("Quitting app...")
    }

    // The spinner keeps running behind the dialog.
    function onFailed(message) {
        errorDialog.text = message
        errorDialog.open()
    }

    StackView.onActivated: {
        if (!launcher.isExecuted()) {
            toolBar.visible = false
            launcher.searchingComputer.connect(onSearchingComputer)
            launcher.quittingApp.connect(onQuittingApp)
            launcher.failed.connect(onFailed)
            launcher.execute(ComputerManager)
        }
    }

    Row {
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
}
