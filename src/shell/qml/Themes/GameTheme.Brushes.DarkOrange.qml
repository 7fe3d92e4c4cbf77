import QtQuick

// The orange accent and every colour and gradient that the window and the control styles
// paint with, built on the dark grey scale.
QtObject {
    id: brushes

    readonly property GameThemeColorsDark colors: GameThemeColorsDark {}

    // Accent
    readonly property color accent: "#ca8c32"
    readonly property color accentLight: "#e8ae5a"

    // Text
    readonly property color textPrimary: colors.colorWhite
    readonly property color textSecondary: colors.colorGray8
    readonly property color textDisabled: colors.colorGray5
    readonly property color statusText: accent
    readonly property color selectedText: colors.colorBlack

    // Play button
    readonly property color playGlow: "#ad8a2d"

    // Update progress
    readonly property color progressBackground: "transparent"
    readonly property color pauseFace: "#b3181609"
    readonly property color pauseFaceHover: "#e63c2601"
    readonly property color progressFrame: "#38ffffff"
    readonly property Gradient progressFill: Gradient {
        GradientStop { position: 0.0; color: "#014e45" }
        GradientStop { position: 0.15; color: "#012f29" }
        GradientStop { position: 0.25; color: "#013831" }
        GradientStop { position: 0.3; color: "#013b34" }
        GradientStop { position: 0.7; color: "#0c6157" }
        GradientStop { position: 1.0; color: "#46978e" }
    }

    // Settings panel
    readonly property color settingCover: "#7fffffff"
    readonly property color panelBackground: "#181609"
    readonly property color panelInnerBackground: "#f0181609"
    readonly property color panelLabel: colors.colorGray8
    readonly property color panelBorder: "#3d361d"

    // Settings panel and dialog buttons: the gradient runs top to bottom and is reversed on hover
    readonly property color panelButtonTop: "#3c2601"
    readonly property color panelButtonBottom: "#130d01"
    readonly property color panelButtonBorder: "#3d361d"
    readonly property color panelButtonBorderFocus: accent

    // Text boxes, combo boxes, check boxes
    readonly property color inputBackground: "#0e0d07"
    readonly property color inputBackgroundHover: "#16140b"
    readonly property color inputBackgroundDisabled: colors.colorGray1
    readonly property color inputBorder: "#3d361d"
    readonly property color inputBorderHover: "#75602d"
    readonly property color inputBorderFocus: accent
    readonly property color inputText: colors.colorGray9
    readonly property color checkMark: accent

    // Drop-down lists
    readonly property color popupBackground: "#1b1910"
    readonly property color popupBorder: "#4a4124"
    readonly property color itemHover: "#2a2313"
    readonly property color itemHighlight: "#3a2e12"
    readonly property color itemSelectedText: accentLight

    // Slider
    readonly property color sliderGroove: colors.colorGray3
    readonly property color sliderFill: accent
    readonly property color sliderTick: colors.colorGray6
    readonly property color sliderHandle: colors.colorGray9
    readonly property color sliderHandleHover: colors.colorWhite

    // Focus rings of image buttons
    readonly property color focusRing: accentLight

    // Message box
    readonly property color dialogCover: "#a6000000"
    readonly property color dialogCaption: accent
    readonly property color dialogText: colors.colorGray9
    readonly property color dialogSeparator: "#3d361d"
}
