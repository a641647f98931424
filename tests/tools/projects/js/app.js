function greet(name) {
  let greeting = "hello ";
  return greeting + name + missingName;
}

module.exports = { greet };
