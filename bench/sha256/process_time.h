#pragma once
// The processor time this process has used so far, user and system, in
// seconds: on a shared machine the wall clock mostly measures the others.
double ProcessSeconds();
