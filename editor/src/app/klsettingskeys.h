// The editor's settings keys (QSettings of "KorvaneLabs"/"korvanemosvel4"),
// each written once.
#pragma once

namespace klsettings {

// The window.
inline constexpr char kGeometry[] = "geometry";
inline constexpr char kMainSection[] = "tab1Sliders";
inline constexpr char kAdvancedSection[] = "tab2Sliders";
inline constexpr char kAutoBrightness[] = "AutoBrightness";
inline constexpr char kRightPanelHidden[] = "rightPanelHidden";
inline constexpr char kLeftPanelHidden[] = "leftPanelHidden";
// Preferences and services.
inline constexpr char kToolTips[] = "ENABLE_TOOLTIP";
inline constexpr char kAutoUpdate[] = "ENABLE_AUTOUPD";
inline constexpr char kLastAutoUpdate[] = "LAST_AUTOUPD";
inline constexpr char kWebBase[] = "WEB_BASE";
// Megabytes of the restoration the previews keep (MyImageData's budget).
inline constexpr char kRestorationMegabytes[] = "RESTORATION_CACHE_MB";
// The preset panel.
inline constexpr char kThumbnails[] = "THUMBVIEW_ON";

}  // namespace klsettings
