// The ExtendScript programs run by the script job.
#include "exchange/script_request.h"

// The program texts are not written yet; an empty program changes nothing in the project.
const char create_camera_script[] = "";
const char create_cloud_null_script[] = "";
