import QtQuick

// The grey scale of the dark theme, from black to white. Gray0 is the darkest step.
// Slightly warm greys, so that they sit well next to the orange accent.
QtObject {
    readonly property color colorBlack: "#000000"
    readonly property color colorGray0: "#12110e"
    readonly property color colorGray1: "#1d1b17"
    readonly property color colorGray2: "#2a2721"
    readonly property color colorGray3: "#3a362f"
    readonly property color colorGray4: "#4f4a41"
    readonly property color colorGray5: "#6b655a"
    readonly property color colorGray6: "#8a8478"
    readonly property color colorGray7: "#aaa49a"
    readonly property color colorGray8: "#cbc6bd"
    readonly property color colorGray9: "#e8e5df"
    readonly property color colorWhite: "#ffffff"
}
