import QtQuick 2.0
import QtQuick.Controls 2.2

import SdlGamepadKeyNavigation 1.0
import Session 1.0
import SystemProperties 1.0

// Stands between the app grid and a stream: shows how far the session has come, hides the
// window while the stream runs, and takes the user back (or ends the program) once it is over.
Item {
    id: streamSegue

    property Session session
    property string appName
    property string stageText: isResume ? qsTr("Resuming %1...").arg(appName) : qsTr("Starting %1...").arg(appName)
    property bool isResume: false
    property bool quitAfter: false

    function stageStarting(stage) {
        stageText = qsTr("Starting %1...").arg(stage)
    }

    // Shown only once the session is over, so that the last error reported wins.
    function stageFailed(stage, errorCode, failingPorts) {
        var text = qsTr("Starting %1 failed: Error %2").arg(stage).arg(errorCode)
        if (failingPorts) {
            text += "\n\n" + qsTr("Check your firewall and port forwarding rules for port(s): %1").arg(failingPorts)
        }
        streamSegueErrorDialog.text = text
    }

    function connectionStarted() {
        // Nothing of this page may show when it later leaves the stack.
        stageSpinner.visible = false
        stageLabel.visible = false
        hintText.visible = false
        window.visible = false
    }

    function displayLaunchError(text) {
        console.error(text)
        streamSegueErrorDialog.text = text
    }

    // The session quits the host's app itself: the quit page needs no function of its own.
    function quitStarting() {
        var component = Qt.createComponent("QuitSegue.qml")
        var quitSegue = component.createObject(stackView, { "appName": appName })
        stackView.replace(stackView.currentItem, quitSegue, StackView.Immediate)
        window.visible = true
    }

    function sessionFinished(portTestResult) {
        if (portTestResult !== 0 && portTestResult !== -1 && streamSegueErrorDialog.text) {
            streamSegueErrorDialog.text += "\n\n" + qsTr("This PC's Internet connection is blocking Farrowick. Streaming over the Internet may not work while connected to this network.")
        }

        SdlGamepadKeyNavigation.enable()

        if (!quitAfter) {
            // This page, or the quit page that took its place.
            stackView.pop()
        }

        if (quitAfter && !streamSegueErrorDialog.text) {
            Qt.quit()
        } else {
            // The dialog opens only once the window is back, so that it keeps the keys.
            window.visible = true
            if (streamSegueErrorDialog.text) {
                streamSegueErrorDialog.quitAfter = quitAfter
                streamSegueErrorDialog.open()
            }
        }
    }

    // Releases the session and the libraries it holds.
    function sessionReadyForDeletion() {
        session = null
        gc()
    }

    StackView.onActivated: {
        toolBar.visible = false

        session.stageStarting.connect(stageStarting)
        session.stageFailed.connect(stageFailed)
        session.connectionStarted.connect(connectionStarted)
        session.displayLaunchError.connect(displayLaunchError)
        session.quitStarting.connect(quitStarting)
        session.sessionFinished.connect(sessionFinished)
        session.readyForDeletion.connect(sessionReadyForDeletion)

        // The system facts' probe may still be using the video subsystem.
        SystemProperties.waitForAsyncLoad()

        streamLoader.active = true
    }

    StackView.onDeactivating: {
        toolBar.visible = true
        SdlGamepadKeyNavigation.enable()
    }

    Row {
        anchors.centerIn: parent
        spacing: 5

        BusyIndicator {
            id: stageSpinner
            objectName: "stageSpinner"
            running: visible
            // Shown only after the decoders were probed, so that no animation runs meanwhile.
            visible: false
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

    Label {
        id: hintText
        objectName: "hintText"
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 50
        anchors.horizontalCenter: parent.horizontalCenter
        font.pointSize: 18
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.WordWrap
        text: ""
    }

    Timer {
        id: startSessionTimer
        repeat: false

        onTriggered: {
            gc()
            session.start()
        }
    }

    // Its completion comes after the activation has returned and the page has been shown: the
    // session is prepared only then.
    Loader {
        id: streamLoader
        active: false
        asynchronous: true
        sourceComponent: Component { Item {} }

        onLoaded: {
            var keys = SdlGamepadKeyNavigation.getConnectedGamepads() > 0 ? qsTr("Start+Select+L1+R1") : qsTr("Ctrl+Alt+Shift+Q")
            hintText.text = qsTr("Tip:") + " " + qsTr("Press %1 to disconnect your session").arg(keys)

            // The gamepads belong to the stream now.
            SdlGamepadKeyNavigation.disable()

            if (!session.initialize(window)) {
                sessionFinished(0)
                sessionReadyForDeletion()
                return
            }

            stageSpinner.visible = true

            startSessionTimer.interval = 0
            var offset = 0
            var warnings = session.launchWarnings
            for (var i = 0; i < warnings.length; i++) {
                console.warn(warnings[i])
                var toolTip = Qt.createQmlObject('import QtQuick.Controls 2.2; ToolTip {}', streamSegue, '')
                toolTip.timeout = 3000
                toolTip.text = warnings[i]
                toolTip.y += offset
                toolTip.visible = true
                offset = toolTip.y + toolTip.padding + toolTip.height
                // The last tool tip's time on screen and its fade-out.
                startSessionTimer.interval = toolTip.timeout + 500
            }

            startSessionTimer.start()
        }
    }
}
