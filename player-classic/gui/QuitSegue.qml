import QtQuick 2.0
import QtQuick.Controls 2.2

import ComputerManager 1.0
import Session 1.0

// Shown while the host quits its running app; after a quit that went well it can hand over to
// the stream of the next app.
Item {
    id: quitSegue

    property string appName
    property var quitRunningAppFn
    property Session nextSession: null
    property string nextAppName: ""
    property string stageText: qsTr("Quitting %1...").arg(appName)

    // The error is undefined when the quit went well.
    function quitAppCompleted(error) {
        if (error !== undefined) {
            errorDialog.text = error
            errorDialog.open()
            console.error(error)
        }

        if (error === undefined && nextSession !== null) {
            // In this page's place, so that going back skips it.
            var component = Qt.createComponent("StreamSegue.qml")
            var streamSegue = component.createObject(stackView, {
                "appName": nextAppName,
                "session": nextSession,
                "isResume": false,
                "quitAfter": false
            })
            stackView.replace(streamSegue)
        } else {
            stackView.pop()
        }
    }

    StackView.onActivated: {
        toolBar.visible = false
        ComputerManager.quitAppCompleted.connect(quitAppCompleted)
        if (quitRunningAppFn) {
            quitRunningAppFn()
        }
    }

    StackView.onDeactivating: {
        toolBar.visible = true
        ComputerManager.quitAppCompleted.disconnect(quitAppCompleted)
    }

    Row {
        anchors.centerIn: parent
        spacing: 5

        BusyIndicator {
            id: stageSpinner
            objectName: "stageSpinner"
            running: visible
        }

        Label {
            id: stageLabel
            objectName: "stageLabel"
            height: stageSpinner.height
            text: stageText
            font.pointSize: 20
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.WordWrap
        }
    }

    ErrorMessageDialog {
        id: errorDialog
        objectName: "errorDialog"
    }
}
