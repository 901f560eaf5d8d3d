#include "effect/string_table.h"

#include "effect/platform.h"

// The settings rows' hint names the modifier key of the platform.
#if defined(NB_PLATFORM_WIN)
#define NB_LINK_HINT "Alt-click Paste to link"
#else
#define NB_LINK_HINT "Option-click Paste to link"
#endif

// Row n has id n. Rows 3-77 and 89-108 name the parameters, popup items and buttons of the main
// effect; 78-84 are the settings rows (and the group labels of undo names), 85-88 what the rows draw.
const StringTableEntry ui_strings[kStringTableRows] = {
    {0, ""},
    {1, "Nimbrelle"},
    {2,
     "Hero cloud generator: raymarched Perlin-Worley hero clouds and ground fog with a physical sky "
     "and light model, from photographic to anime."},
    {3, "Preset"},
    {4,
     "Custom|Cumulus|Towering Cumulus|Stratocumulus|Cumulus Trio|Anime Clouds|Anime Cel|Ground Fog|"
     "Low Mist"},
    {5, "Output"},
    {6, "Sky + Clouds|Clouds Only|Composite on Original"},
    {7, "Camera"},
    {8, "World Scale (m/px)"},
    {9, "Angle of View"},
    {10, "Tilt"},
    {11, "Pan"},
    {12, "Altitude (m)"},
    {13, "Material"},
    {14, "Formation"},
    {15, "Cloud|Ground Fog"},
    {16, "Count"},
    {17, "Coverage"},
    {18, "Density"},
    {19, "Scale"},
    {20, "Detail"},
    {21, "Edge Softness"},
    {22, "Base Flatness"},
    {23, "Random Seed"},
    {24, "Texture Anchor (m)"},
    {25, "Transform"},
    {26, "Null Object"},
    {27, "Create Null"},
    {28, "Position X (m)"},
    {29, "Position Y (m)"},
    {30, "Position Z (m)"},
    {31, "Radius X (m)"},
    {32, "Radius Y (m)"},
    {33, "Radius Z (m)"},
    {34, "Rotation X"},
    {35, "Rotation Y"},
    {36, "Rotation Z"},
    {37, "Motion"},
    {38, "Wind Speed (m/s)"},
    {39, "Wind Direction"},
    {40, "Evolution"},
    {41, "Evolution Speed"},
    {42, "Motion Blur"},
    {43, "Highlight Rolloff"},
    {44, "Height Falloff"},
    {45, "Fog Color"},
    {46, "Lens Model"},
    {47, "Lighting"},
    {48, "Sun Direction"},
    {49, "Sun Elevation"},
    {50, "Sun Color"},
    {51, "Sun Brightness"},
    {52, "Upper Shadow Color"},
    {53, "Lower Shadow Color"},
    {54, "Shadow Brightness"},
    {55, "Backlight Glow"},
    {56, "Inner Light"},
    {57, "Hardness"},
    {58, "Sky"},
    {59, "Zenith Color"},
    {60, "Horizon Color"},
    {61, "Ground Tint"},
    {62, "Horizon Height"},
    {63, "Horizon Blur"},
    {64, "Haze"},
    {65, "Sun Glow"},
    {66, "Sun Disc"},
    {67, "Sun Disc Size"},
    {68, "Style"},
    {69, "Shading Contrast"},
    {70, "Shading Steps"},
    {71, "Shading Smoothness"},
    {72, "Saturation"},
    {73, "Advanced"},
    {74, "Quality"},
    {75, "Draft|Normal|High|Ultra"},
    {76, "Color Space"},
    {77, "Display (sRGB)|Linear"},
    {78, "All Settings"},
    {79, "Material Settings"},
    {80, "Motion Settings"},
    {81, "Camera Settings"},
    {82, "Lighting Settings"},
    {83, "Sky Settings"},
    {84, "Style Settings"},
    {85, "Copy"},
    {86, "Paste"},
    {87, "Link"},
    {88, NB_LINK_HINT},
    {89, "Softness"},
    {90, "Light Model"},
    {91, "Camera Layer"},
    {92, "Create Camera"},
    {93, "Camera Link"},
    {94, "Tilt Rule"},
    {95, "Flat Colors"},
    {96, "Highlights"},
    {97, "Brights"},
    {98, "Midtones"},
    {99, "Darktones"},
    {100, "Shadows"},
    {101, "Scale Anchor"},
    {102, "Puff Rule"},
    {103, "Layer Fit"},
    {104, "Size Density"},
    {105, "Plane Depth"},
    {106, "Plane Size"},
    {107, "Plane Tilt"},
    {108, "Plane Pan"},
};

const char* ui_string(int32_t id) {
  // Rows are stored in id order, so the id is normally its own index; the scan keeps the lookup
  // right should a row ever be out of place.
  const uint32_t index = static_cast<uint32_t>(id);
  if (index < static_cast<uint32_t>(kStringTableRows) && ui_strings[index].id == id) {
    return ui_strings[index].text;
  }
  for (const StringTableEntry& row : ui_strings) {
    if (row.id == id) return row.text;
  }
  return "";
}
