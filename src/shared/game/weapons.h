#pragma once

#include <cstdint>

// One weapon, shared with the game client. The server reads damage,
// headDamage, interval and range; the rest shapes how the client fires.
struct Weapon {
    const char* name;
    int32_t damage;      // body hit
    int32_t headDamage;  // head hit
    float interval;      // seconds between shots
    uint32_t automatic;  // fires while the trigger is held
    float range;         // map units a shot reaches
    int32_t magazine;    // rounds before a reload
    float reloadTime;    // seconds
    float spread;        // degrees of aim cone when moving
    float zoom;          // view zoom when aiming (0: none)
    float zoomSensitivity;
};

inline constexpr Weapon kWeapons[] = {
    {"RIFLE", 14, 28, 0.1f, 1, 300, 30, 2.1f, 1.25f, 0, 0},
    {"RAIL", 80, 150, 0.9f, 0, 300, 5, 3.2f, 1.0f, 4.0f, 0.4f},
};

inline constexpr unsigned kWeaponCount = sizeof kWeapons / sizeof kWeapons[0];
