// The ids of the layout attributes that the widget base applies to every widget (the attribute
// list of an element node, gui/widget/LayoutAttributes.h). Per-look ids follow the widget base's
// names of the looks; ids a widget class reads for itself are that class's own.
#pragma once

#include "uefi/UefiBase.h"

// ---- geometry (scaled from the design to the screen when the list is built)
constexpr UINT32 kAttrX = 301;
constexpr UINT32 kAttrY = 302;
constexpr UINT32 kAttrWidth = 303;
constexpr UINT32 kAttrHeight = 304;
// The control's margins; the inner control is placed at them.
constexpr UINT32 kAttrHorizontalMargin = 322;
constexpr UINT32 kAttrVerticalMargin = 323;

// ---- text and background colours of each look (the normal ones also go to the control)
constexpr UINT32 kAttrTextColour = 305;
constexpr UINT32 kAttrTextColourFocused = 314;
constexpr UINT32 kAttrTextColourDisabled = 315;
constexpr UINT32 kAttrTextColourHover = 316;
constexpr UINT32 kAttrTextColourHoverFocused = 317;
constexpr UINT32 kAttrBackgroundColour = 306;
constexpr UINT32 kAttrBackgroundColourFocused = 336;
constexpr UINT32 kAttrBackgroundColourHover = 337;
constexpr UINT32 kAttrBackgroundColourHoverFocused = 338;
constexpr UINT32 kAttrBackgroundColourDisabled = 339;
// The text colour of the active item.
constexpr UINT32 kAttrActiveItemTextColour = 1024;

// ---- the frame: its three draw passes and its colours, five per kind in look order
constexpr UINT32 kAttrDrawFill = 393;
constexpr UINT32 kAttrDrawOutline = 394;
constexpr UINT32 kAttrDrawShadow = 395;
constexpr UINT32 kAttrFillColourFirst = 1000;
constexpr UINT32 kAttrOutlineColourFirst = 1005;

// ---- text
constexpr UINT32 kAttrFontFile = 309;  // the 16-byte GUID of a font of the font table
constexpr UINT32 kAttrTextSize = 310;
// One byte of alignment that each widget class reads its own way.
constexpr UINT32 kAttrAlignment = 312;

// ---- images of the looks: a whole firmware file by GUID, or an image by resource index (the
// resource file's GUID and the index within it)
constexpr UINT32 kAttrImageFileNormal = 313;
constexpr UINT32 kAttrImageFileFocused = 324;
constexpr UINT32 kAttrImageFileHover = 326;
constexpr UINT32 kAttrImageFileHoverFocused = 327;
constexpr UINT32 kAttrResourceFileNormal = 367;
constexpr UINT32 kAttrResourceFileFocused = 368;
constexpr UINT32 kAttrResourceFileHover = 370;
constexpr UINT32 kAttrResourceFileHoverFocused = 371;
constexpr UINT32 kAttrResourceIndexNormal = 372;
constexpr UINT32 kAttrResourceIndexFocused = 373;
constexpr UINT32 kAttrResourceIndexHover = 375;
constexpr UINT32 kAttrResourceIndexHoverFocused = 376;
// The five icon slots, each a resource file and an index.
constexpr UINT32 kAttrIconFileFirst = 377;
constexpr UINT32 kAttrIconFileLast = 381;
constexpr UINT32 kAttrIconIndexFirst = 382;
constexpr UINT32 kAttrIconIndexLast = 386;

// ---- the control's flags
constexpr UINT32 kAttrAlpha = 329;
constexpr UINT32 kAttrAutoHeight = 330;
constexpr UINT32 kAttrAutoWidth = 331;
constexpr UINT32 kAttrAutoSize = 332;
constexpr UINT32 kAttrFocusable = 335;
constexpr UINT32 kAttrTracksActiveItem = 366;
constexpr UINT32 kAttrKeyDelegation = 409;

// ---- values kept for the widget classes
// Eight words for a container's layout, stored unscaled: orientation, extra size, two margins,
// two gaps, start offset and spacing.
constexpr UINT32 kAttrLayoutWordFirst = 340;
constexpr UINT32 kAttrLayoutWordLast = 347;
// A value of up to 16 bytes, copied.
constexpr UINT32 kAttrExtraValue = 308;
