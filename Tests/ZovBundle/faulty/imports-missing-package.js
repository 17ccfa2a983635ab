// Imports a library that node_modules does not hold.
import {format} from "date-fmt-tiny";

export default {
    today() {
        return format(new Date());
    },
};
