#include "Nv_Body_Engine.h"

Nv_Body_Engine::Nv_Body_Engine() {}
Nv_Body_Engine::~Nv_Body_Engine() {}
