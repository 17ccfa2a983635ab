export default {
    greet(input) {
        return {greeting: `Hello, ${input.name}`;
    },
};
